#include "filtering/device_filter.h"

#include <algorithm>
#include <charconv>

#include "bacnet/apdu_codes.h"

namespace talvik {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseInstance(std::string_view text, std::uint32_t& instance) {
  text = Trimmed(text);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > kMaxDeviceInstance) return false;
  instance = static_cast<std::uint32_t>(value);
  return true;
}

bool IsIAm(const FrameFacts& facts) {
  return facts.apdu && facts.apdu_type == apdu::kUnconfirmedRequest && facts.has_service_choice &&
         facts.service_choice == apdu::kServiceIAm && facts.has_i_am;
}

}  // namespace

bool ParseDeviceList(std::string_view text, DeviceList& list, std::string& error) {
  DeviceList parsed;
  if (Trimmed(text).empty()) {
    error = "no device instance given";
    return false;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    DeviceRange range;
    const bool read = dash == std::string_view::npos
                          ? ParseInstance(item, range.low) && ParseInstance(item, range.high)
                          : ParseInstance(item.substr(0, dash), range.low) &&
                                ParseInstance(item.substr(dash + 1), range.high);
    if (!read) {
      error = "\"" + std::string(item) + "\" is no device instance (0 to " + std::to_string(kMaxDeviceInstance) +
              ") or range of them (LOW-HIGH)";
      return false;
    }
    if (range.low > range.high) {
      error = "the range \"" + std::string(item) + "\" runs backwards";
      return false;
    }
    parsed.push_back(range);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Sorted and joined, so a look-up walks few ranges and the text reads back alike.
  std::sort(parsed.begin(), parsed.end(),
            [](const DeviceRange& a, const DeviceRange& b) { return a.low < b.low; });
  list.clear();
  for (const DeviceRange& range : parsed) {
    if (!list.empty() && range.low <= list.back().high + std::uint64_t{1}) {
      list.back().high = std::max(list.back().high, range.high);
    } else {
      list.push_back(range);
    }
  }
  return true;
}

std::string DeviceListText(const DeviceList& list) {
  std::string text;
  for (const DeviceRange& range : list) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.low);
    if (range.high != range.low) text += '-' + std::to_string(range.high);
  }
  return text;
}

bool DeviceListed(const DeviceList& list, std::uint32_t instance) {
  return std::any_of(list.begin(), list.end(),
                     [instance](const DeviceRange& r) { return r.low <= instance && instance <= r.high; });
}

void DeviceFilter::Configure(const CaptureSettings& settings) {
  stations_.clear();
  instances_.clear();
  list_.clear();
  std::string error;
  active_ = settings.enable_filter_bacnet_device != 0 &&
            ParseDeviceList(settings.filter_bacnet_device_list, list_, error);
  UpdateFirstUnknown();
}

void DeviceFilter::Learn(const FrameFacts& facts) {
  if (!active_ || !IsIAm(facts) || !DeviceListed(list_, facts.i_am_instance)) return;
  if (stations_.size() >= kMaxStations) return;
  stations_.insert(SenderStation(facts));
  if (instances_.insert(facts.i_am_instance).second) UpdateFirstUnknown();
}

Decision DeviceFilter::Apply(Decision classified, const FrameFacts& facts) const {
  if (!active_ || !VerdictKeeps(classified.verdict)) return classified;
  if (Matches(SenderStation(facts))) return classified;
  if (const std::optional<StationAddress> receiver = ReceiverStation(facts); receiver && Matches(*receiver)) {
    return classified;
  }
  if (first_unknown_) return {Verdict::kDeviceAddressUnknown, unknown_message_.c_str()};
  return {Verdict::kDeviceFiltered, VerdictMessage(Verdict::kDeviceFiltered)};
}

void DeviceFilter::UpdateFirstUnknown() {
  first_unknown_.reset();
  for (const DeviceRange& range : list_) {
    std::uint64_t candidate = range.low;
    for (auto it = instances_.lower_bound(range.low); it != instances_.end() && *it == candidate; ++it) ++candidate;
    if (candidate <= range.high) {
      first_unknown_ = static_cast<std::uint32_t>(candidate);
      break;
    }
  }
  if (first_unknown_) {
    unknown_message_ = "FYI. Packet droped, device " + std::to_string(*first_unknown_) +
                       " address not known yet (no I-Am from it so far)";
  }
}

}  // namespace talvik
