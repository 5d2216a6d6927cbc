// One description of a talvik-capture run, built once from the options:
// where its lines go, how its capture file is written, and who watches its
// frames. The live run and --read are both composed from it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/network_analysis.h"
#include "capture_files/capture_sink.h"
#include "filtering/capture_settings.h"
#include "filtering/frame_line.h"
#include "tools/command_line.h"

namespace talvik::tool {

enum class RunSource { kAdapter, kRecorded };

struct RunDescription {
  RunSource source = RunSource::kAdapter;
  // -w -: the capture file goes to standard output, every line to standard error.
  bool streaming = false;
  std::FILE* line_stream = stdout;  // the message lines and the -v lines
  // --read with --report (or --report-json) and no --output writes no capture file.
  bool no_capture_file = false;
  SinkOptions sink;
  // The network health analysis, when --report, --report-json or --metrics asks for it.
  std::optional<AnalysisOptions> analysis;
};

// `from` names the frames' source for a pcapng output's comment ("on
// adapter eth0", "from a.pcap").
RunDescription DescribeRun(const CommandLine& command, const CaptureSettings& settings, RunSource source,
                           const std::string& from);

// The frame observers a run's description asks for, made once: the -v lines
// and the analysis. attached() lists them in the order the step or the live
// run takes them.
class RunObservers {
 public:
  RunObservers(const CommandLine& command, const CaptureSettings& settings, const RunDescription& run);
  FrameLinePrinter& frame_lines() { return frame_lines_; }
  NetworkAnalysis* analysis() { return analysis_ ? &*analysis_ : nullptr; }
  const std::vector<FrameObserver*>& attached() const { return attached_; }

 private:
  FrameLinePrinter frame_lines_;
  std::optional<NetworkAnalysis> analysis_;
  std::vector<FrameObserver*> attached_;
};

}  // namespace talvik::tool
