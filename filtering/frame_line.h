// One line per frame in BACnet words, as tcpdump prints a packet: capture
// time, source and destination (B/IP address and port, SNET/SADR and
// DNET/DADR when present), the BVLC function, the PDU (type, service, invoke
// ID, the object of a Complex-ACK, an Error's class and code, a Reject's or
// Abort's reason) and the decision with its reason. Built from the one decode
// (capture/frame_facts.h); talvik-capture --verbose prints it. The window's
// list and Debuglog.txt keep their own texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "filtering/capture_settings.h"
#include "filtering/frame_classifier.h"
#include "bacnet/frame_facts.h"
#include "filtering/frame_step.h"

namespace talvik {

// Appends the line of one frame, without its newline, to `out`:
//   12:00:01.000250 192.168.1.10:47808 > 192.168.1.20:47808: Original-Unicast-NPDU,
//   Confirmed-Request readProperty invoke 1; kept
// (one line). The time is local time, as tcpdump prints it.
void AppendFrameLine(std::string& out, const CaptureSettings& settings, const FrameFacts& facts,
                     std::int64_t capture_time_us, Verdict verdict);

// Prints the line of every frame it sees to `stream`, gathered in a reused
// buffer and written in blocks: when the buffer is full and at Flush().
class FrameLinePrinter final : public FrameObserver {
 public:
  FrameLinePrinter(const CaptureSettings& settings, std::FILE* stream);
  ~FrameLinePrinter() override;
  FrameLinePrinter(const FrameLinePrinter&) = delete;
  FrameLinePrinter& operator=(const FrameLinePrinter&) = delete;

  void OnFrame(const FrameFacts& facts, std::int64_t capture_time_us, Verdict verdict) override;
  // Writes what is gathered and flushes the stream (each drain, each exit).
  void Flush();

 private:
  static constexpr std::size_t kBlockBytes = 1 << 16;

  const CaptureSettings& settings_;
  std::FILE* stream_;
  std::string buffer_;
};

}  // namespace talvik
