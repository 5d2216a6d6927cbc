/*
 * Turns the numbers carried by Reject, Abort, Error, Reject-Message-To-Network and BVLC-Result
 * messages into their protocol names. Each kind of number has its own table, indexed by the number
 * itself, and a single lookup falls back to the number's decimal text.
 */
#include "bacnet/bacnet_names.h"

#include <array>
#include <span>
#include <string_view>

namespace talvik {
namespace {

// An entry exists only if the number lies inside the table and its entry is not empty. Otherwise
// the caller gets the decimal digits, so an unnamed or out-of-range value still prints. For
// example, a reject reason of 12 gives "12".
std::string NameAt(std::span<const std::string_view> names, std::uint32_t number) {
  if (number < names.size() && !names[number].empty()) return std::string(names[number]);
  return std::to_string(number);
}

// Each name's position is the number it stands for. Inserting or removing an entry would shift
// every later name onto the wrong number.
constexpr std::array<std::string_view, 10> kRejectReasons = {
    "other",       "buffer-overflow",      "inconsistent-parameters", "invalid-parameter-data-type",
    "invalid-tag", "missing-required-parameter", "parameter-out-of-range", "too-many-arguments",
    "undefined-enumeration", "unrecognized-service",
};

constexpr std::array<std::string_view, 12> kAbortReasons = {
    "other",
    "buffer-overflow",
    "invalid-apdu-in-this-state",
    "preempted-by-higher-priority-task",
    "segmentation-not-supported",
    "security-error",
    "insufficient-security",
    "window-size-out-of-range",
    "application-exceeded-reply-time",
    "out-of-resources",
    "tsm-timeout",
    "apdu-too-long",
};

constexpr std::array<std::string_view, 8> kErrorClasses = {
    "device", "object", "property", "resources", "security", "services", "vt", "communication",
};

// The empty entry keeps the names after it at their own numbers. A code that lands on it is
// printed as its decimal text.
constexpr std::array<std::string_view, 51> kErrorCodes = {
    "other",
    "authentication-failed",
    "configuration-in-progress",
    "device-busy",
    "dynamic-creation-not-supported",
    "file-access-denied",
    "incompatible-security-levels",
    "inconsistent-parameters",
    "inconsistent-selection-criterion",
    "invalid-data-type",
    "invalid-file-access-method",
    "invalid-file-start-position",
    "invalid-operator-name",
    "invalid-parameter-data-type",
    "invalid-time-stamp",
    "key-generation-error",
    "missing-required-parameter",
    "no-objects-of-specified-type",
    "no-space-for-object",
    "no-space-to-add-list-element",
    "no-space-to-write-property",
    "no-vt-sessions-available",
    "property-is-not-a-list",
    "object-deletion-not-permitted",
    "object-identifier-already-exists",
    "operational-problem",
    "password-failure",
    "read-access-denied",
    "security-not-supported",
    "service-request-denied",
    "timeout",
    "unknown-object",
    "unknown-property",
    "",
    "unknown-vt-class",
    "unknown-vt-session",
    "unsupported-object-type",
    "value-out-of-range",
    "vt-session-already-closed",
    "vt-session-termination-failure",
    "write-access-denied",
    "character-set-not-supported",
    "invalid-array-index",
    "cov-subscription-failed",
    "not-cov-property",
    "optional-functionality-not-supported",
    "invalid-configuration-data",
    "datatype-not-supported",
    "duplicate-name",
    "duplicate-object-id",
    "property-is-not-an-array",
};

constexpr std::array<std::string_view, 7> kNetworkRejectReasons = {
    "other", "unknown-network", "router-busy", "unknown-message-type", "message-too-long", "security-error",
    "addressing-error",
};

}  // namespace

// Each wrapper picks its table; all of them share the same fallback to decimal text.
std::string RejectReasonName(std::uint32_t reason) { return NameAt(kRejectReasons, reason); }
std::string AbortReasonName(std::uint32_t reason) { return NameAt(kAbortReasons, reason); }
std::string ErrorClassName(std::uint32_t error_class) { return NameAt(kErrorClasses, error_class); }
std::string ErrorCodeName(std::uint32_t error_code) { return NameAt(kErrorCodes, error_code); }
std::string NetworkRejectReasonName(std::uint32_t reason) { return NameAt(kNetworkRejectReasons, reason); }

std::string BvlcResultName(std::uint32_t code) {
  // Result codes step by 0x10, one for each function that can fail.
  constexpr std::array<std::string_view, 7> kResults = {
      "successful-completion",
      "write-broadcast-distribution-table-nak",
      "read-broadcast-distribution-table-nak",
      "register-foreign-device-nak",
      "read-foreign-device-table-nak",
      "delete-foreign-device-table-entry-nak",
      "distribute-broadcast-to-network-nak",
  };
  // Only exact multiples of 0x10 within the table are named. For example, 0x30 gives 3 and
  // "register-foreign-device-nak". Neither 0x12 (not a multiple) nor 0x70 (index 7, past the
  // table) is named.
  if (code % 0x10 == 0 && code / 0x10 < kResults.size()) return std::string(kResults[code / 0x10]);
  // Unnamed codes are printed as hex instead of decimal.
  return "0x" + [code] {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Four lowercase hex digits come from bits 15 down to 0. For example, 0x70 becomes "0x0070".
    for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(code >> shift) & 0xF];
    return text;
  }();
}

}  // namespace talvik
