// Decides for every captured frame whether it is kept, from what one decode
// of it found (bacnet/frame_facts.h): the master switch, the IP-address and
// port filters, BVLC, then the NPDU and APDU filters of BACnet.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "filtering/capture_settings.h"
#include "filtering/verdict.h"
#include "bacnet/frame_facts.h"
#include "bacnet/link_layer.h"

namespace talvik {

// Pure decision on a decoded frame, with no report; the decode itself is
// filter-free (bacnet/frame_facts.h).
Decision Decide(const CaptureSettings& settings, const FrameFacts& facts);
// Decodes, then decides.
Decision DecideFrame(const CaptureSettings& settings, std::span<const std::uint8_t> frame,
                     LinkLayer link = LinkLayer::kEthernet);
inline Verdict ClassifyFrameOctets(const CaptureSettings& settings, std::span<const std::uint8_t> frame,
                                   LinkLayer link = LinkLayer::kEthernet) {
  return DecideFrame(settings, frame, link).verdict;
}

// Why Decide drops a frame without a word, in a few words ("not IPv4 UDP",
// "port filter", ...); nullptr when Decide does not drop it silently.
const char* SilentDropReason(const CaptureSettings& settings, const FrameFacts& facts);

// The names the messages give: a network message type's
// ("Who-Is-Router-To-Network", "Reserved", "Proprietary") and a B/IP BVLC
// function's ("Original-Unicast-NPDU"; empty for a function without a name).
std::string_view NetworkMessageName(std::uint8_t type);
std::string_view BvlcFunctionName(std::uint8_t function);

// The port test of the BACnet/IP page: true when it is off or either port
// is the wanted one.
bool PortFilterAdmits(const CaptureSettings& settings, std::uint16_t source_port,
                      std::uint16_t destination_port);

}  // namespace talvik
