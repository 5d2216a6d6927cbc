#include "tools/settings_overrides.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "filtering/device_filter.h"
#include "config/settings_schema.h"

namespace talvik::tool {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A whole decimal number in the 32-bit range, with an optional sign.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Four decimal octets, "a.b.c.d", kept in transmission order.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> octets{};
  std::memcpy(octets.data(), &address.s_addr, 4);
  return octets;
}

// The two MAC-filter fields that settings.ini does not keep.
struct UnsavedIntegerField {
  const char* name;
  std::int32_t CaptureSettings::*field;
};
constexpr UnsavedIntegerField kUnsavedIntegerFields[] = {
    {"enable_filter_npdu_mac", &CaptureSettings::enable_filter_npdu_mac},
    {"filter_npdu_mac", &CaptureSettings::filter_npdu_mac},
};
constexpr std::string_view kIpAddressField = "filter_bacnetip_ip_address";

constexpr std::int32_t kLowestPort = 1;
constexpr std::int32_t kHighestPort = 65535;

bool IsPort(std::int32_t value) { return value >= kLowestPort && value <= kHighestPort; }

std::string NotANumber(std::string_view field, std::string_view value) {
  return "--set " + std::string(field) + ": \"" + std::string(value) +
         "\" is not a whole number in the 32-bit range";
}

}  // namespace

std::string ApplySettingOverride(CaptureSettings& settings, std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return "--set needs FIELD=VALUE, not \"" + std::string(assignment) + "\"";
  }
  const std::string_view field = assignment.substr(0, equals);
  const std::string_view value = assignment.substr(equals + 1);

  if (SameName(field, kIpAddressField)) {
    const auto octets = ParseIpv4(value);
    if (!octets) {
      return "--set " + std::string(field) + ": \"" + std::string(value) +
             "\" is not a dotted IPv4 address";
    }
    settings.filter_bacnetip_ip_address = *octets;
    return {};
  }
  for (const UnsavedIntegerField& unsaved : kUnsavedIntegerFields) {
    if (!SameName(field, unsaved.name)) continue;
    const auto number = ParseInteger(value);
    if (!number) return NotANumber(field, value);
    settings.*unsaved.field = *number;
    return {};
  }

  const SettingsKey* key = FindSettingsKey(field);
  if (key == nullptr) {
    return "--set: unknown setting \"" + std::string(field) +
           "\" (use a key of settings.ini or a field of the settings record)";
  }
  if (key->kind == SettingsValueKind::kText) {
    // The device list is read as --bacnet-device reads it.
    if (key->text_field == &CaptureSettings::filter_bacnet_device_list) {
      DeviceList list;
      std::string error;
      if (!ParseDeviceList(value, list, error)) return "--set " + std::string(field) + ": " + error;
      settings.filter_bacnet_device_list = DeviceListText(list);
      return {};
    }
    settings.*key->text_field = std::string(value);
    return {};
  }
  const auto number = ParseInteger(value);
  if (!number) return NotANumber(field, value);
  if (key->integer_field == &CaptureSettings::filter_bacnetip_port && !IsPort(*number)) {
    return "--set " + std::string(field) + ": " + std::to_string(*number) + " is not a UDP port (1 to 65535)";
  }
  settings.*key->integer_field = *number;
  return {};
}

std::string CheckSettingsInForce(const CaptureSettings& settings) {
  if (settings.enable_filter_bacnetip_port != 0 && !IsPort(settings.filter_bacnetip_port)) {
    return "settings.ini: filter_bacnetip_port=" + std::to_string(settings.filter_bacnetip_port) +
           " is not a UDP port (1 to 65535); correct it in the Talvik window's filter editor, or give "
           "--set filter_bacnetip_port=N";
  }
  return {};
}

std::string ApplySettingOverrides(CaptureSettings& settings,
                                  const std::vector<std::string>& assignments) {
  for (const std::string& assignment : assignments) {
    std::string error = ApplySettingOverride(settings, assignment);
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace talvik::tool
