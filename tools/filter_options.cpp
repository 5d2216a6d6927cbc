/*
 * Translates the filter options into the shared CaptureSettings record and back into words. Names
 * typed by the user are matched against the switch tables by FindSwitch after folding case,
 * hyphens and underscores, or matched by number. ParseSwitchList turns a comma list into switch
 * pointers, and ApplyFilterChoices writes those and the other choices into the settings through
 * the groups' member pointers. DescribeFilters, FilterWarnings and OutputNotes read the settings
 * back for the terminal and for the pcapng comment.
 */
#include "tools/filter_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "bacnet/apdu_codes.h"
#include "filtering/device_filter.h"
#include "filtering/filter_warnings.h"
#include "bacnet/ip_text.h"
#include "tools/commands.h"

namespace talvik::tool {
namespace {

// Letters in lower case, hyphens and underscores left out: "write-property",
// "writeProperty" and "WRITE_PROPERTY" are one name.
std::string Folded(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded;
}

// "BACnet-ComplexACK-PDU" -> "complex-ack": the words of the type, each
// lower case, joined by hyphens.
std::string ApduTypeUserName(std::string_view bacnet_name) {
  // Example: "BACnet-ComplexACK-PDU" is cut to "ComplexACK". The 'A' follows the small 'x', so a
  // hyphen goes in before it, while 'C' and 'K' follow capitals and do not; the result is
  // "complex-ack".
  constexpr std::string_view kPrefix = "BACnet-";
  constexpr std::string_view kSuffix = "-PDU";
  if (bacnet_name.starts_with(kPrefix)) bacnet_name.remove_prefix(kPrefix.size());
  if (bacnet_name.ends_with(kSuffix)) bacnet_name.remove_suffix(kSuffix.size());
  std::string name;
  for (std::size_t i = 0; i < bacnet_name.size(); ++i) {
    const char c = bacnet_name[i];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (c == '-') {
      name.push_back('-');
    } else {
      // A capital after a small letter starts a word ("ConfirmedRequest").
      if (upper && i > 0 && std::islower(static_cast<unsigned char>(bacnet_name[i - 1])) != 0) name.push_back('-');
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return name;
}

const FilterSwitch* FindSwitch(const FilterSwitchGroup& group, std::string_view text) {
  std::int32_t number = 0;
  // A text is a number only when from_chars reads all of it; "12x" is matched by name instead.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  const bool is_number = error == std::errc() && end == text.data() + text.size();
  const std::string folded = Folded(text);
  for (const FilterSwitch& entry : group.switches) {
    // A switch without a number of its own is chosen by its name only.
    if (is_number ? entry.number != kNoNumber && entry.number == number : Folded(UserName(group, entry)) == folded) {
      return &entry;
    }
  }
  return nullptr;
}

// Turns the group's filter on and sets each switch to 1 exactly when it is in chosen, so an empty
// chosen turns every switch off.
void OnlyThese(const FilterSwitchGroup& group, const std::vector<const FilterSwitch*>& chosen,
               CaptureSettings& settings) {
  settings.*group.enable = 1;
  for (const FilterSwitch& entry : group.switches) {
    settings.*entry.field = std::find(chosen.begin(), chosen.end(), &entry) != chosen.end() ? 1 : 0;
  }
}

using namespace apdu;

}  // namespace

std::string UserName(const FilterSwitchGroup& group, const FilterSwitch& entry) {
  if (&group == &kApduTypeSwitches) return ApduTypeUserName(entry.bacnet_name);
  return entry.bacnet_name;
}

std::string SwitchesInWords(const FilterSwitchGroup& group, const CaptureSettings& settings) {
  std::string on;
  std::string off;
  std::size_t on_count = 0;
  for (const FilterSwitch& entry : group.switches) {
    std::string& list = settings.*entry.field != 0 ? on : off;
    list += (list.empty() ? "" : ", ") + UserName(group, entry);
    on_count += settings.*entry.field != 0 ? 1 : 0;
  }
  if (off.empty()) return "all";
  if (on.empty()) return "none";
  // The shorter list: what passes, or what does not.
  if (on_count <= group.switches.size() - on_count) return on + " only";
  return "all but " + off;
}

std::vector<std::string> UserNames(const FilterSwitchGroup& group) {
  std::vector<std::string> names;
  for (const FilterSwitch& entry : group.switches) names.push_back(UserName(group, entry));
  return names;
}

// Example: "readProperty,writeProperty" finds the comma at 12 and reads [0,12), then reads [13,26)
// with the comma clamped to the size, and start becomes 27 so the loop ends. An empty list, or an
// empty item from a leading, doubled or trailing comma, fails like an unknown name. A repeated
// name is kept once.
std::string ParseSwitchList(std::string_view option, const FilterSwitchGroup& group, std::string_view list,
                            std::vector<const FilterSwitch*>& chosen) {
  chosen.clear();
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    const FilterSwitch* entry = item.empty() ? nullptr : FindSwitch(group, item);
    if (entry == nullptr) {
      std::string valid;
      for (const std::string& name : UserNames(group)) valid += (valid.empty() ? "" : ", ") + name;
      return std::string(option) + ": unknown or unfiltered name '" + std::string(item) + "'; valid names: " +
             valid + " (or their numbers)";
    }
    if (std::find(chosen.begin(), chosen.end(), entry) == chosen.end()) chosen.push_back(entry);
    start = comma + 1;
  }
  return {};
}

void ApplyFilterChoices(const FilterChoices& choices, CaptureSettings& settings) {
  if (choices.ip) {
    settings.enable_filter_bacnetip_ip_address = 1;
    settings.filter_bacnetip_ip_address = *choices.ip;
  }
  // --port with no number clears the port filter; port_given separates that from leaving
  // settings.ini's value.
  if (choices.port_given) {
    settings.enable_filter_bacnetip_port = choices.port ? 1 : 0;
    if (choices.port) settings.filter_bacnetip_port = *choices.port;
  }
  if (choices.network) {
    settings.enable_filter_npdu_network = 1;
    settings.filter_npdu_network = *choices.network;
  }
  if (choices.mac) {
    settings.enable_filter_npdu_mac = 1;
    settings.filter_npdu_mac = *choices.mac;
  }
  if (choices.instance) {
    settings.enable_filter_apdu_object_instance = 1;
    settings.filter_apdu_object_instance = *choices.instance;
  }
  // Only turns the setting on; without the option, the value from settings.ini stays.
  if (choices.answers) settings.filter_keep_answers = 1;
  if (choices.bacnet_devices) {
    settings.enable_filter_bacnet_device = 1;
    settings.filter_bacnet_device_list = *choices.bacnet_devices;
  }
  if (choices.services) OnlyThese(kConfirmedServiceSwitches, *choices.services, settings);
  if (choices.unconfirmed_services) OnlyThese(kUnconfirmedServiceSwitches, *choices.unconfirmed_services, settings);
  if (choices.object_types) OnlyThese(kObjectTypeSwitches, *choices.object_types, settings);
  if (choices.apdu_types) {
    OnlyThese(kApduTypeSwitches, *choices.apdu_types, settings);
  } else if (choices.services || choices.unconfirmed_services) {
    // A service list names request types too: keep those types only.
    std::vector<const FilterSwitch*> types;
    // Confirmed services keep both the request and its Complex-ACK answer type, while unconfirmed
    // services keep only their request type.
    if (choices.services) {
      types.push_back(kApduTypeSwitches.SwitchOf(kConfirmedRequest));
      types.push_back(kApduTypeSwitches.SwitchOf(kComplexAck));
    }
    if (choices.unconfirmed_services) types.push_back(kApduTypeSwitches.SwitchOf(kUnconfirmedRequest));
    OnlyThese(kApduTypeSwitches, types, settings);
  }
}

std::string DeviceFilterWords(const CaptureSettings& s) {
  // An unreadable list is reported as "any", because in that case the device filter keeps every
  // device, as FilterWarnings also says.
  if (s.enable_filter_bacnet_device == 0) return "any";
  DeviceList list;
  std::string error;
  if (!ParseDeviceList(s.filter_bacnet_device_list, list, error)) {
    return "any (the list '" + s.filter_bacnet_device_list + "' cannot be read: " + error + ")";
  }
  std::string words = DeviceListText(list);
  // Puts a space after each comma. The search resumes at comma + 2 to pass the space just
  // inserted, so "1,5" becomes "1, 5".
  for (std::size_t comma = words.find(','); comma != std::string::npos; comma = words.find(',', comma + 2)) {
    words.insert(comma + 1, " ");
  }
  // "device" is singular only for a list of one entry whose low and high are the same number.
  return "only the traffic from or to " + std::string(list.size() == 1 && list[0].low == list[0].high ? "device " : "devices ") +
         words + ", at the addresses their I-Am announces";
}

std::vector<std::string> DescribeFilters(const CaptureSettings& s) {
  std::vector<std::string> lines;
  // With the BACnet/IP include switch off nothing passes, so the finer filters are not listed.
  if (s.enable_filter_bacnetip == 0) {
    lines.push_back("BACnet/IP packets: none (the include switch is off)");
    return lines;
  }
  lines.push_back("IP address: " + (s.enable_filter_bacnetip_ip_address != 0
                                        ? IpText(s.filter_bacnetip_ip_address) + " (source or destination)"
                                        : std::string("any")));
  lines.push_back("UDP port: " + (s.enable_filter_bacnetip_port != 0 ? std::to_string(s.filter_bacnetip_port)
                                                                      : std::string("any")));
  lines.push_back("NPDU source network: " +
                  (s.enable_filter_npdu_network != 0 ? std::to_string(s.filter_npdu_network) : std::string("any")));
  lines.push_back("NPDU source MAC: " +
                  (s.enable_filter_npdu_mac != 0 ? std::to_string(s.filter_npdu_mac) : std::string("any")));
  // Each switch group: its names when its filter is on, else what passes.
  const struct {
    const char* label;
    const FilterSwitchGroup& group;
    // The APDU-type group passes everything when its filter is off, while the other groups pass
    // nothing, which is why each row has its own wording.
    const char* when_off;
  } groups[] = {
      {"APDU types: ", kApduTypeSwitches, "all"},
      {"confirmed requests: ", kConfirmedServiceSwitches, "none (the filter is off)"},
      {"unconfirmed requests: ", kUnconfirmedServiceSwitches, "none (the filter is off)"},
      {"Complex-ACK object types: ", kObjectTypeSwitches, "none (the filter is off)"},
  };
  for (const auto& [label, group, when_off] : groups) {
    lines.push_back(label + (s.*group.enable != 0 ? SwitchesInWords(group, s) : std::string(when_off)));
  }
  lines.push_back("Complex-ACK object instance: " + (s.enable_filter_apdu_object_instance != 0
                                                         ? std::to_string(s.filter_apdu_object_instance)
                                                         : std::string("any")));
  lines.push_back(std::string("answers to kept requests: ") + (s.filter_keep_answers != 0 ? "kept" : "as filtered"));
  lines.push_back("BACnet devices: " + DeviceFilterWords(s));
  return lines;
}

std::vector<std::string> FilterWarnings(const CaptureSettings& settings) {
  std::vector<std::string> lines;
  // Each warning is joined into one line: newlines become spaces and trailing spaces are trimmed.
  for (std::string warning : RestrictiveFilterWarnings(settings)) {
    // A box's lines become one terminal line.
    std::replace(warning.begin(), warning.end(), '\n', ' ');
    while (!warning.empty() && warning.back() == ' ') warning.pop_back();
    lines.push_back(std::move(warning));
  }
  DeviceList devices;
  std::string error;
  if (settings.enable_filter_bacnet_device != 0 &&
      !ParseDeviceList(settings.filter_bacnet_device_list, devices, error)) {
    lines.push_back("The BACnet device list '" + settings.filter_bacnet_device_list + "' cannot be read (" + error +
                    "): the device filter keeps every device.");
  }
  return lines;
}

CaptureOutputNotes OutputNotes(const std::string& source, const CaptureSettings& settings) {
  CaptureOutputNotes notes;
  notes.application = std::string(kProgramName) + " " + TALVIK_VERSION;
  // The comment is this sentence followed by one line per DescribeFilters entry.
  notes.comment = "Written by " + notes.application + " " + source + ", keeping the frames these filters pass:";
  for (const std::string& line : DescribeFilters(settings)) notes.comment += "\n" + line;
  return notes;
}

}  // namespace talvik::tool
