// talvik-capture --read on arbitrary bytes: the input opened from a
// descriptor as the program opens it, every frame classified, the kept
// frames written to a memory file. Besides memory safety it checks that the
// quiet loop and the loop with messages keep the same frames with the same
// verdicts, and that reading a classic file directly hands over exactly
// what the capture library reads: same records, same end, same output (for
// pcapng, which the library reads less of, the same frames where both read
// the whole file).
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture_files/capture_file_reader.h"
#include "filtering/capture_settings.h"
#include "bacnet/link_layer.h"
#include "analysis/analysis_report.h"
#include "analysis/network_analysis.h"
#include "capture/offline_filter.h"
#include "capture_files/capture_record_writer.h"
#include "diag/message_sink.h"
#include "tests/support/classic_pcap.h"
#include "tests/support/pcapng_blocks.h"

namespace {

int g_input = -1;   // a memory file holding the current input
int g_output = -1;  // a memory file for the kept frames

struct CountingSink final : talvik::MessageSink {
  void AddMessage(std::string_view) override { ++count; }
  std::uint64_t count = 0;
};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_read_capture: %s\n", what);
    std::abort();
  }
}

std::string OutputBytes() {
  std::string bytes(static_cast<std::size_t>(lseek(g_output, 0, SEEK_END)), '\0');
  if (pread(g_output, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  return bytes;
}

// One pass over the current input; nullopt when it does not open as a
// capture the program would filter. `output` receives the file written.
std::optional<talvik::OfflineFilterResult> FilterOnce(
    talvik::MessageSink* messages, talvik::CaptureReadPath path, std::string* output = nullptr,
    talvik::CaptureOutputFormat format = talvik::CaptureOutputFormat::kPcap) {
  if (lseek(g_input, 0, SEEK_SET) != 0) std::abort();
  talvik::CaptureFileReader reader;
  if (!reader.Open(dup(g_input), path)) return std::nullopt;
  if (!talvik::LinkLayerOf(pcap_datalink(reader.handle()))) return std::nullopt;
  if (ftruncate(g_output, 0) != 0 || lseek(g_output, 0, SEEK_SET) != 0) std::abort();
  talvik::CaptureRecordWriter writer(dup(g_output));
  Check(writer.Begin(reader.handle(), format, {"fuzz", "fuzz_read_capture"}), "no file header");
  // Every filter on with every switch, as without a readable settings.ini.
  talvik::CaptureSettings settings;
  settings.enable_filter_apdu_type = settings.enable_filter_apdu_service_choice =
      settings.enable_filter_apdu_service_choice_unconfirmed = settings.enable_filter_apdu_object_type = 1;
  settings.filter_keep_answers = 1;  // answers paired with their requests
  // The network health analysis sees every frame and renders its report.
  talvik::NetworkAnalysis analysis;
  talvik::FrameStep step(settings, messages);
  step.AddObserver(&analysis);
  talvik::OfflineFilterResult result = talvik::FilterCaptureFile(reader, writer, step);
  Check(writer.Close(), "the memory file refused a write");
  Check(!talvik::ReportJson(analysis.Report()).empty(), "no report");
  if (output != nullptr) *output = OutputBytes();
  return result;
}

// The pcapng file written reads back whole with `kept` records; where the
// classic output holds only one link type, with the classic output's records.
void CheckReadsBack(const std::string& written, std::uint64_t kept, const std::string& classic) {
  const int fd = memfd_create("fuzz-read-capture-pcapng", MFD_CLOEXEC);
  if (fd < 0 || write(fd, written.data(), written.size()) != static_cast<ssize_t>(written.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  talvik::CaptureFileReader reader;
  Check(reader.Open(fd), "the pcapng written does not open");
  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  std::uint64_t records = 0;
  std::string octets;
  while (reader.Next(header, data)) {
    ++records;
    octets.append(reinterpret_cast<const char*>(data), header->caplen);
  }
  Check(reader.end() == talvik::CaptureReadEnd::kClean, "the pcapng written is damaged");
  Check(records == kept, "the pcapng written holds other frames");
  if (reader.link_types().size() == 1) {
    std::string classic_octets;
    for (const talvik::test::RawRecord& record : talvik::test::ParseClassic(classic).records) {
      classic_octets += record.data;
    }
    Check(octets == classic_octets, "the pcapng written holds other octets than the classic one");
  }
}

// ---- seeds: small files of every format and link type the program reads ----

using Bytes = std::string;

using talvik::test::ClassicFileHeader;
using talvik::test::ClassicRecord;

struct Frame {
  std::uint32_t seconds, micro;
  Bytes data;
};

Bytes ClassicFile(const std::vector<Frame>& frames, std::uint32_t magic, std::uint32_t link, std::size_t strip,
                  const Bytes& link_header, std::size_t extra_header = 0) {
  Bytes out = ClassicFileHeader(magic, 65535, link);
  for (const Frame& frame : frames) {
    const Bytes data = link_header + frame.data.substr(std::min(strip, frame.data.size()));
    const auto length = static_cast<std::uint32_t>(data.size());
    out += ClassicRecord(frame.seconds, magic == 0xA1B23C4D ? frame.micro * 1000 : frame.micro, length, length, data,
                         Bytes(extra_header, '\0'));
  }
  return out;
}

// pcapng in either byte order, the frames on two interfaces of the same or
// different link types (as a merge gives them), with a block nobody reads
// in between.
Bytes PcapngFile(const std::vector<Frame>& frames, bool swapped, std::uint8_t resolution, std::uint16_t second_link,
                 const Bytes& second_header) {
  talvik::test::PcapngBlocks blocks(swapped);
  blocks.Section("seed").Interface(DLT_EN10MB, 65535, resolution).Interface(second_link, 1518, {}, 60);
  blocks.Other(0x0BAD, "unread");
  const std::uint64_t units = resolution == 9 ? 1000000000 : 1000000;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    if (i % 2 == 0) {
      blocks.Enhanced(0, std::uint64_t{frame.seconds} * units + frame.micro * (units / 1000000), frame.data);
    } else {
      blocks.Enhanced(1, std::uint64_t{frame.seconds} * 1000000 + frame.micro,
                      second_header + frame.data.substr(std::min<std::size_t>(14, frame.data.size())));
    }
  }
  blocks.Simple(frames.front().data);
  return blocks.bytes();
}

void WriteSeeds(const char* directory) {
  const char* path = TALVIK_TEST_DATA_DIR "/captures/bacnet-peers.pcap";
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(path, errbuf);
  if (capture == nullptr) {
    std::fprintf(stderr, "no seeds from %s: %s\n", path, errbuf);
    return;
  }
  std::vector<Frame> recorded;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(capture, &header, &data) == 1) {
    recorded.push_back({static_cast<std::uint32_t>(header->ts.tv_sec), static_cast<std::uint32_t>(header->ts.tv_usec),
                        Bytes(reinterpret_cast<const char*>(data), header->caplen)});
  }
  pcap_close(capture);

  // SLL: packet type, ARPHRD_ETHER, address length, 8 address octets, protocol.
  const Bytes sll("\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00", 16);
  // SLL2: protocol, reserved, interface index, ARPHRD_ETHER, type, length, address.
  const Bytes sll2("\x08\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  int n = 0;
  auto write = [&](const Bytes& bytes) {
    std::ofstream out(std::string(directory) + "/capture-" + std::to_string(n++), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // Slices of the recording, each small enough for the fuzzer's length limit.
  for (std::size_t start = 0; start + 8 <= recorded.size(); start += 97) {
    const std::vector<Frame> slice(recorded.begin() + static_cast<std::ptrdiff_t>(start),
                                   recorded.begin() + static_cast<std::ptrdiff_t>(start + 8));
    switch ((start / 97) % 8) {
      case 0: write(ClassicFile(slice, 0xA1B2C3D4, DLT_EN10MB, 0, "")); break;
      case 1: write(ClassicFile(slice, 0xA1B23C4D, DLT_EN10MB, 0, "")); break;
      case 2: write(ClassicFile(slice, 0xA1B2CD34, DLT_EN10MB, 0, "", 8)); break;
      case 3: write(ClassicFile(slice, 0xA1B2C3D4, DLT_LINUX_SLL, 14, sll)); break;
      case 4: write(ClassicFile(slice, 0xA1B2C3D4, DLT_LINUX_SLL2, 14, sll2)); break;
      case 5: write(PcapngFile(slice, false, 6, DLT_EN10MB, recorded.front().data.substr(0, 14))); break;
      case 6: write(PcapngFile(slice, true, 9, DLT_LINUX_SLL, sll)); break;
      default: write(PcapngFile(slice, false, 9, 276, sll2)); break;
    }
  }
  write(ClassicFile({recorded.front()}, 0xA1B2C3D4, DLT_RAW, 14, ""));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* directory = std::getenv("TALVIK_FUZZ_WRITE_SEEDS")) WriteSeeds(directory);
  g_input = memfd_create("fuzz-read-capture", MFD_CLOEXEC);
  g_output = memfd_create("fuzz-read-capture-output", MFD_CLOEXEC);
  if (g_input < 0 || g_output < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(g_input, 0) != 0 || lseek(g_input, 0, SEEK_SET) != 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = write(g_input, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  std::string quiet_output;
  const std::optional<talvik::OfflineFilterResult> quiet =
      FilterOnce(nullptr, talvik::CaptureReadPath::kDirect, &quiet_output);
  if (!quiet) return 0;
  CountingSink messages;
  const std::optional<talvik::OfflineFilterResult> loud = FilterOnce(&messages, talvik::CaptureReadPath::kDirect);
  Check(loud.has_value(), "opened once, not twice");
  Check(quiet->end == loud->end, "the two loops end differently");
  Check(quiet->counts.frames_seen == loud->counts.frames_seen, "the two loops read differently");
  Check(quiet->counts.verdicts == loud->counts.verdicts, "the two loops decide differently");
  // Every decision but a silent drop speaks.
  Check(messages.count == quiet->counts.frames_seen - quiet->counts.verdicts[0], "a decision went unsaid");

  // The kept frames written as pcapng read back as the same frames, each
  // with its link type; a classic output stops where a second link type
  // comes, pcapng goes on.
  std::string pcapng_output;
  const std::optional<talvik::OfflineFilterResult> pcapng =
      FilterOnce(nullptr, talvik::CaptureReadPath::kDirect, &pcapng_output, talvik::CaptureOutputFormat::kPcapng);
  Check(pcapng.has_value(), "opened once, not for pcapng output");
  Check(pcapng->counts.frames_seen >= quiet->counts.frames_seen, "pcapng output read less");
  if (quiet->end != talvik::OfflineFilterEnd::kReadError) {
    Check(pcapng->end == quiet->end && pcapng->counts.frames_kept == quiet->counts.frames_kept,
          "pcapng output kept other frames");
  }
  CheckReadsBack(pcapng_output, pcapng->counts.frames_kept, quiet_output);

  std::string library_output;
  const std::optional<talvik::OfflineFilterResult> library =
      FilterOnce(nullptr, talvik::CaptureReadPath::kLibrary, &library_output);
  if (size >= 4 && std::memcmp(data, "\x0A\x0D\x0D\x0A", 4) == 0) {
    // pcapng: the library refuses what Talvik reads (interfaces that differ),
    // tells damage in its own words and converts some resolutions with less
    // care; a file both read whole has the same frames.
    if (library && library->end == talvik::OfflineFilterEnd::kComplete &&
        quiet->end == talvik::OfflineFilterEnd::kComplete) {
      Check(quiet->counts.frames_seen == library->counts.frames_seen, "direct and library reading read differently");
    }
    return 0;
  }
  Check(library.has_value(), "the library does not open what was read directly");
  Check(quiet->end == library->end, "direct and library reading end differently");
  Check(quiet->counts.frames_seen == library->counts.frames_seen, "direct and library reading read differently");
  Check(quiet->counts.verdicts == library->counts.verdicts, "direct and library reading decide differently");
  Check(quiet->input_position == library->input_position, "direct and library reading stop at different places");
  Check(quiet_output == library_output, "direct and library reading write different files");
  return 0;
}
