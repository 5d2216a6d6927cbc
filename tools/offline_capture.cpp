#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "capture/capture_file_writer.h"
#include "capture/link_layer.h"
#include "capture/offline_filter.h"
#include "capture/pcap_handles.h"
#include "diag/message_list.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/terminal_output.h"

namespace talvik::tool {
namespace {

// Big stdio buffers: a few large reads and writes instead of one per 4 KiB.
constexpr std::size_t kInputBufferBytes = 1 << 20;
constexpr std::size_t kOutputBufferBytes = 1 << 20;
constexpr std::size_t kMessageBufferBytes = 1 << 16;

// Magic numbers at the start of a capture file, as they read in host order
// on a little-endian machine and swapped.
constexpr std::uint32_t kPcapNanosecondMagic = 0xA1B23C4D;
constexpr std::uint32_t kPcapNanosecondMagicSwapped = 0x4D3CB2A1;
constexpr std::uint32_t kPcapngMagic = 0x0A0D0D0A;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void Fail(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Time stamps stay as the input has them: a nanosecond file (or pcapng,
// whose resolution may be finer than microseconds) gives a nanosecond output.
int PrecisionFor(std::FILE* input, bool seekable) {
  if (!seekable) return PCAP_TSTAMP_PRECISION_MICRO;
  std::uint32_t magic = 0;
  const std::size_t got = std::fread(&magic, 1, sizeof magic, input);
  std::rewind(input);
  if (got != sizeof magic) return PCAP_TSTAMP_PRECISION_MICRO;
  if (magic == kPcapNanosecondMagic || magic == kPcapNanosecondMagicSwapped || magic == kPcapngMagic) {
    return PCAP_TSTAMP_PRECISION_NANO;
  }
  return PCAP_TSTAMP_PRECISION_MICRO;
}

void PrintSummary(const std::string& input, const std::string& output,
                  const OfflineFilterCounts& counts, bool output_written) {
  std::fprintf(stderr, "%s: %s: %s read, %llu kept, %llu dropped", kProgramName, input.c_str(),
               Plural(counts.frames_read, "frame", "frames").c_str(),
               static_cast<unsigned long long>(counts.frames_kept),
               static_cast<unsigned long long>(counts.frames_dropped()));
  if (output_written) std::fprintf(stderr, "; kept frames written to %s", output.c_str());
  std::fprintf(stderr, "\n");
  for (std::size_t i = 0; i < kVerdictCount; ++i) {
    const auto verdict = static_cast<Verdict>(i);
    const char* message = VerdictMessage(verdict);
    std::fprintf(stderr, "  %10llu  %s %s\n", static_cast<unsigned long long>(counts.verdicts[i]),
                 VerdictKeeps(verdict) ? "kept   " : "dropped",
                 message != nullptr ? message : "(silently: not BACnet/IP, or outside the IP-address, "
                                                "port or network filter)");
  }
}

}  // namespace

int FilterRecordedCapture(const CommandLine& command, const CaptureSettings& settings) {
  const std::string& input_path = command.input;

  // Opened here rather than by the library, to give the input a big buffer
  // and to tell a missing file from one that is not a capture.
  std::unique_ptr<char[]> input_buffer(new char[kInputBufferBytes]);
  FileHandle input(std::fopen(input_path.c_str(), "rb"));
  if (!input) {
    Fail(input_path + ": cannot open: " + (errno == ENOENT ? "no such file" : FileErrorWords(errno)));
    return kExitFailure;
  }
  struct stat info {};
  if (fstat(fileno(input.get()), &info) != 0) {
    Fail(input_path + ": cannot open: " + FileErrorWords(errno));
    return kExitFailure;
  }
  if (S_ISDIR(info.st_mode)) {
    Fail(input_path + ": is a folder, not a capture file");
    return kExitFailure;
  }
  const bool regular = S_ISREG(info.st_mode);
  if (regular && info.st_size == 0) {
    Fail(input_path + ": the file is empty, not a capture file");
    return kExitFailure;
  }
  setvbuf(input.get(), input_buffer.get(), _IOFBF, kInputBufferBytes);
  const int precision = PrecisionFor(input.get(), regular);

  char errbuf[PCAP_ERRBUF_SIZE] = "";
  PcapHandle reader(pcap_fopen_offline_with_tstamp_precision(input.get(), static_cast<u_int>(precision), errbuf));
  if (!reader) {
    const bool cut_short = std::feof(input.get()) != 0;
    Fail(input_path + (cut_short ? ": cut off inside its file header (" : ": not a pcap or pcapng capture file (") +
         errbuf + ")");
    return kExitFailure;
  }
  input.release();  // the reader closes it

  // The output keeps the input's link type: the dumper below takes it from the reader.
  const int link_type = pcap_datalink(reader.get());
  if (!LinkLayerOf(link_type)) {
    Fail(input_path + ": link type " + LinkTypeWords(link_type) +
         " cannot be classified; Talvik reads Ethernet, Linux cooked (SLL, SLL2) and raw IPv4 captures");
    return kExitFailure;
  }

  OutputFile output;
  std::string error;
  if (!output.Create(command.output, error)) {
    Fail(error);
    return kExitFailure;
  }
  std::unique_ptr<char[]> output_buffer(new char[kOutputBufferBytes]);
  std::FILE* output_stream = std::fopen(output.write_path().c_str(), "wb");
  if (output_stream == nullptr) {
    Fail("cannot create " + command.output + ": " + FileErrorWords(errno));
    return kExitFailure;
  }
  setvbuf(output_stream, output_buffer.get(), _IOFBF, kOutputBufferBytes);
  PcapDumperHandle dumper(pcap_dump_fopen(reader.get(), output_stream));
  if (!dumper) {
    const int error_number = errno;
    std::fclose(output_stream);
    Fail("cannot write " + command.output + ": " + FileErrorWords(error_number != 0 ? error_number : EIO));
    return kExitFailure;
  }

  MessageList messages;
  TerminalMessageLines lines(stdout, /*flush_each_line=*/false);
  OfflineFilterOptions options;
  if (!command.quiet) {
    if (isatty(STDOUT_FILENO) != 1) setvbuf(stdout, nullptr, _IOFBF, kMessageBufferBytes);
    messages.SetObserver(&lines);
    options.sink = &messages;
  }
  ProgressBar bar(regular ? static_cast<std::uint64_t>(info.st_size) : 0);
  options.progress = [&bar](const OfflineFilterCounts& counts, std::uint64_t position) {
    bar.Update(position, counts.frames_read);
  };
  InstallStopSignals();
  options.stop_requested = StopFlag();

  const OfflineFilterResult result = FilterCaptureFile(reader.get(), dumper.get(), settings, options);
  bar.Finish();
  dumper.reset();
  std::fflush(stdout);

  switch (result.end) {
    case OfflineFilterEnd::kComplete:
      if (!output.Commit(error)) {
        Fail(error);
        return kExitFailure;
      }
      PrintSummary(input_path, output.final_path(), result.counts, true);
      return kExitSuccess;

    case OfflineFilterEnd::kTruncated:
    case OfflineFilterEnd::kReadError: {
      // The frames before the damage are kept; the run still fails.
      const bool written = output.Commit(error);
      if (!written) Fail(error);
      PrintSummary(input_path, output.final_path(), result.counts, written);
      std::string where = "after frame " + std::to_string(result.counts.frames_read);
      if (result.input_size != 0) {
        where += " (byte " + std::to_string(result.input_position) + " of " +
                 std::to_string(result.input_size) + ")";
      }
      if (result.end == OfflineFilterEnd::kTruncated) {
        Fail(input_path + ": the capture is cut off in the middle of a record " + where +
             "; only the frames before the cut were filtered (" + result.error + ")");
      } else {
        Fail(input_path + ": cannot be read " + where + ": " + result.error +
             "; only the frames before it were filtered");
      }
      return kExitFailure;
    }

    case OfflineFilterEnd::kWriteError:
      output.Discard();
      Fail("cannot write " + command.output + ": " + result.error + "; no output file was left");
      return kExitFailure;

    case OfflineFilterEnd::kStopped:
      output.Discard();
      Fail("stopped after " + Plural(result.counts.frames_read, "frame", "frames") + "; " +
           command.output + " was not written");
      return kExitFailure;
  }
  return kExitFailure;
}

}  // namespace talvik::tool
