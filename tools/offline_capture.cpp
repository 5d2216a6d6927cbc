#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "capture/answer_pairing.h"
#include "capture/capture_file_reader.h"
#include "capture/capture_file_writer.h"
#include "capture/capture_record_writer.h"
#include "capture/frame_line.h"
#include "capture/link_layer.h"
#include "capture/offline_filter.h"
#include "diag/message_list.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/run_report.h"
#include "tools/terminal_output.h"

namespace talvik::tool {
namespace {

constexpr std::size_t kMessageBufferBytes = 1 << 16;

void Fail(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

// "-" is standard input, as for other capture tools.
int OpenInput(const std::string& path) {
  if (path == "-") return dup(STDIN_FILENO);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void PrintSummary(const std::string& input, const std::string& output,
                  const OfflineFilterCounts& counts, bool output_written) {
  std::fprintf(stderr, "%s: %s: %s read, %llu kept, %llu dropped", kProgramName, input.c_str(),
               Plural(counts.frames_seen, "frame", "frames").c_str(),
               static_cast<unsigned long long>(counts.frames_kept),
               static_cast<unsigned long long>(counts.frames_dropped()));
  if (output_written) std::fprintf(stderr, "; kept frames written to %s", output.c_str());
  std::fprintf(stderr, "\n");
  std::fputs(VerdictLines(counts.verdicts, /*with_zero=*/true).c_str(), stderr);
  if (counts.transactions_evicted != 0) {
    std::fprintf(stderr, "  %10llu  open requests forgotten to stay within %zu; later answers to them were dropped\n",
                 static_cast<unsigned long long>(counts.transactions_evicted), AnswerPairing::kDefaultCapacity);
  }
}

}  // namespace

int FilterRecordedCapture(const CommandLine& command, const CaptureSettings& settings) {
  const std::string& input_path = command.input;

  // Opened here rather than by the library, to tell a missing file from one
  // that is not a capture, and to read pipes and FIFOs alike.
  const int fd = OpenInput(input_path);
  if (fd < 0) {
    Fail(input_path + ": cannot open: " + (errno == ENOENT ? "no such file" : FileErrorWords(errno)));
    return kExitFailure;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    Fail(input_path + (folder ? ": is a folder, not a capture file" : ": cannot open: " + FileErrorWords(errno)));
    close(fd);
    return kExitFailure;
  }
  const bool regular = S_ISREG(info.st_mode);
  CaptureFileReader reader;
  if (!reader.Open(fd)) {
    switch (reader.error()) {
      case CaptureOpenError::kEmpty: Fail(input_path + ": the file is empty, not a capture file"); break;
      case CaptureOpenError::kHeaderCut:
        Fail(input_path + ": cut off inside its file header (" + reader.error_text() + ")");
        break;
      case CaptureOpenError::kNotCapture:
        Fail(input_path + ": not a pcap or pcapng capture file (" + reader.error_text() + ")");
        break;
      default: Fail(input_path + ": cannot be read: " + reader.error_text()); break;
    }
    return kExitFailure;
  }

  // The output keeps the input's link type: its file header is made from the reader's description.
  const int link_type = pcap_datalink(reader.handle());
  if (!LinkLayerOf(link_type)) {
    Fail(input_path + ": link type " + LinkTypeWords(link_type) +
         " cannot be classified; Talvik reads Ethernet, Linux cooked (SLL, SLL2) and raw IPv4 captures");
    return kExitFailure;
  }

  // "-": the filtered capture goes to standard output, every message to
  // standard error.
  const bool streaming = command.output == "-";
  if (streaming && isatty(STDOUT_FILENO) == 1) {
    Fail("not writing a capture file to a terminal; pipe it into a reader (talvik-capture -r IN -w - | "
         "tcpdump -r -) or name a file with --output");
    return kExitUsage;
  }
  OutputFile output;
  std::string error;
  if (!streaming && !output.Create(command.output, error)) {
    Fail(error);
    return kExitFailure;
  }
  const int output_fd = streaming ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                  : output.OpenForWriting();
  if (output_fd < 0) {
    Fail("cannot create " + command.output + ": " + FileErrorWords(errno));
    return kExitFailure;
  }
  CaptureRecordWriter writer(output_fd);
  if (!writer.Begin(reader.handle())) {
    Fail("cannot write " + command.output + ": the capture library could not make the file header");
    return kExitFailure;
  }

  MessageList messages;
  TerminalMessageLines lines(streaming ? stderr : stdout);
  OfflineFilterOptions options;
  if (!command.quiet) {
    if (!streaming && isatty(STDOUT_FILENO) != 1) setvbuf(stdout, nullptr, _IOFBF, kMessageBufferBytes);
    if (!command.verbose) messages.SetObserver(&lines);
    options.sink = &messages;
  }
  // --verbose: its own line per frame in place of the message lines.
  FrameLinePrinter frame_lines(settings, streaming ? stderr : stdout);
  if (command.verbose) options.observers.push_back(&frame_lines);
  ProgressBar bar(regular ? static_cast<std::uint64_t>(info.st_size) : 0);
  options.progress = [&bar](const OfflineFilterCounts& counts, std::uint64_t position) {
    bar.Update(position, counts.frames_seen);
  };
  InstallStopSignals();
  options.stop_requested = StopFlag();

  OfflineFilterResult result = FilterCaptureFile(reader, writer, settings, options);
  frame_lines.Flush();
  bar.Finish();
  if (!writer.Close() && result.end != OfflineFilterEnd::kWriteError) {
    result.end = OfflineFilterEnd::kWriteError;
    result.error = FileErrorWords(writer.error_number());
  }
  std::fflush(stdout);

  switch (result.end) {
    case OfflineFilterEnd::kComplete:
      if (!output.Commit(error)) {
        Fail(error);
        return kExitFailure;
      }
      PrintSummary(input_path, streaming ? "standard output" : output.final_path(), result.counts, true);
      return kExitSuccess;

    case OfflineFilterEnd::kTruncated:
    case OfflineFilterEnd::kReadError:
    case OfflineFilterEnd::kOversizedRecord: {
      // The frames before the damage are kept; the run still fails. With no
      // frame before it, the output is left exactly as it was.
      const bool any_frame = result.counts.frames_seen != 0;
      bool written = false;
      if (any_frame) {
        written = output.Commit(error);
        if (!written) Fail(error);
      } else {
        output.Discard();
      }
      PrintSummary(input_path, streaming ? "standard output" : output.final_path(), result.counts, written);
      std::string where = "after frame " + std::to_string(result.counts.frames_seen) + " (byte " +
                          std::to_string(result.input_position);
      if (result.input_size != 0) where += " of " + std::to_string(result.input_size);
      where += ")";
      const std::string kept = any_frame ? "only the frames before it were filtered"
                                         : "no frame could be read; " + command.output + " was left as it was";
      if (result.end == OfflineFilterEnd::kTruncated) {
        Fail(input_path + ": the capture is cut off in the middle of a record " + where + "; " + kept + " (" +
             result.error + ")");
      } else if (result.end == OfflineFilterEnd::kOversizedRecord) {
        Fail(input_path + ": " + result.error + " " + where + "; " + kept);
      } else {
        Fail(input_path + ": cannot be read " + where + ": " + result.error + "; " + kept);
      }
      return kExitFailure;
    }

    case OfflineFilterEnd::kWriteError:
      output.Discard();
      Fail("cannot write " + command.output + ": " + result.error + "; no output file was left");
      return kExitFailure;

    case OfflineFilterEnd::kStopped:
      output.Discard();
      Fail("stopped after " + Plural(result.counts.frames_seen, "frame", "frames") + "; " +
           command.output + " was not written");
      return kExitFailure;
  }
  return kExitFailure;
}

}  // namespace talvik::tool
