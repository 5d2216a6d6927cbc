#include "tools/run_description.h"

#include "tools/filter_options.h"
#include "tools/health_report.h"

namespace talvik::tool {
namespace {

// A live run writes to its output path (the run sets it), rotating and
// keeping files as asked; a comment names the filters in pcapng only.
SinkOptions LiveSinkOptions(const CommandLine& command, const CaptureSettings& settings, const std::string& from,
                            bool streaming) {
  SinkOptions sink;
  sink.standard_output = streaming;
  sink.rotate_size_bytes = command.rotate_size_bytes;
  sink.rotate_seconds = command.rotate_seconds;
  sink.keep_files = command.keep_files;
  sink.min_free_bytes = command.min_free_bytes;
  if (command.WantsPcapng()) {
    sink.format = CaptureOutputFormat::kPcapng;
    sink.notes = OutputNotes(from, settings);
  }
  return sink;
}

// A read writes one file under a temporary name, renamed into place when it
// succeeds, with the blocks written by a worker.
SinkOptions RecordedSinkOptions(const CommandLine& command, const CaptureSettings& settings, const std::string& from,
                                bool streaming, bool no_capture_file) {
  SinkOptions sink;
  sink.path = no_capture_file ? std::string("/dev/null") : command.output;
  sink.standard_output = streaming;
  sink.commit_by_rename = !streaming;
  sink.writing = BlockWriting::kWorker;
  sink.min_free_bytes = command.min_free_bytes;
  sink.format = command.WantsPcapng() ? CaptureOutputFormat::kPcapng : CaptureOutputFormat::kPcap;
  sink.notes = OutputNotes(from, settings);
  return sink;
}

}  // namespace

RunDescription DescribeRun(const CommandLine& command, const CaptureSettings& settings, RunSource source,
                           const std::string& from) {
  RunDescription run;
  run.source = source;
  run.streaming = command.output == "-";
  run.line_stream = command.standard_output_taken() ? stderr : stdout;
  if (source == RunSource::kRecorded) {
    run.no_capture_file = command.analysing() && !command.output_given;
    run.sink = RecordedSinkOptions(command, settings, from, run.streaming, run.no_capture_file);
  } else {
    run.sink = LiveSinkOptions(command, settings, from, run.streaming);
  }
  if (command.analysing()) run.analysis = AnalysisOptionsFor(command, settings);
  return run;
}

RunObservers::RunObservers(const CommandLine& command, const CaptureSettings& settings, const RunDescription& run)
    : frame_lines_(settings, run.line_stream) {
  // --verbose: its own line per frame in place of the message lines.
  if (command.verbose) attached_.push_back(&frame_lines_);
  if (run.analysis) attached_.push_back(&analysis_.emplace(*run.analysis));
}

}  // namespace talvik::tool
