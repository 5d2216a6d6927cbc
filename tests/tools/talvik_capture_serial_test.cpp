// Capturing BACnet MS/TP from a serial port: a pseudo-terminal stands in for
// the adapter, the ring simulator writes a timed byte stream with faults into
// its other end, and the file is compared frame by frame with what the ring
// sent; tshark reads it back. A port that is missing, in use or that goes
// away mid-run is told on one line.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bacnet/mstp_frame.h"
#include "tests/support/mstp_ring_simulator.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the test writes into the master, the capture
// reads the other end by its path.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The capture started from here must not hold the master too, or
    // closing it here would not hang the line up.
    if (master_ >= 0) fcntl(master_, F_SETFD, FD_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PseudoTerminal() { CloseMaster(); }
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

std::vector<Bytes> Frames(const CaptureFile& file) {
  std::vector<Bytes> frames;
  for (const CapturedFrame& frame : file.frames) frames.push_back(frame.data);
  return frames;
}

// The numbers of the first frames of the clean ring with this type.
std::size_t FirstOfType(const MstpRingStream& clean, std::uint8_t type, std::size_t from) {
  for (std::size_t i = from; i < clean.frames.size(); ++i) {
    if (clean.frames[i][2] == type) return i;
  }
  return clean.frames.size();
}

TEST(SerialCapture, RingWithFaultsFrameByFrame) {
  MstpRingOptions options;
  const MstpRingStream clean = SimulateMstpRing(options);
  options.faults[1] = MstpFault::kNoise;
  options.faults[FirstOfType(clean, mstp::kToken, 2)] = MstpFault::kBadHeaderCrc;
  options.faults[FirstOfType(clean, mstp::kDataNotExpectingReply, 0)] = MstpFault::kBadDataCrc;
  options.faults[FirstOfType(clean, mstp::kPollForMaster, 0)] = MstpFault::kCutShort;
  const MstpRingStream stream = SimulateMstpRing(options);
  ASSERT_EQ(stream.bad_header_crc + stream.bad_data_crc + stream.cut_short, 3u);

  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TempDir dir;
  RunningProgram program({"-i", pty.path(), "--baud", "38400", "-w", "ring.pcap"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForError("capturing on " + pty.path(), 10s));
  ASSERT_TRUE(PlayMstpStream(pty.master(), stream));
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGINT);
  const ProgramResult result = program.Wait(20s);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile file = ReadCaptureFile(dir / "ring.pcap");
  EXPECT_EQ(file.link_type, DLT_BACNET_MS_TP);
  EXPECT_EQ(Frames(file), stream.frames);
  // Stamped at their first octet, in the order sent, the spacing of the line kept roughly.
  for (std::size_t i = 1; i < file.frames.size(); ++i) {
    const auto at = [&](std::size_t k) { return file.frames[k].ts_sec * 1'000'000 + file.frames[k].ts_usec; };
    EXPECT_LE(at(i - 1), at(i)) << i;
  }
  const std::string closing = "MS/TP: " + std::to_string(stream.frames.size()) + " frames, 1 bad header CRC, " +
                              "1 bad data CRC, 1 cut short, " + std::to_string(stream.noise_octets) +
                              " octets outside frames\n";
  EXPECT_NE(result.err.find(closing), std::string::npos) << closing << result.err;

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string fields = CommandOutput("tshark -r '" + (dir / "ring.pcap").string() +
                                           "' -T fields -e mstp.frame_type 2>/dev/null");
  std::size_t lines = 0;
  for (const char c : fields) lines += c == '\n';
  EXPECT_EQ(lines, stream.frames.size());
}

// The adapter pulled: one line naming the port, every frame read before it
// in the file, which is closed whole; exit status 1.
TEST(SerialCapture, PortGoneMidRun) {
  MstpRingOptions options;
  options.token_passes = 6;
  const MstpRingStream stream = SimulateMstpRing(options);
  PseudoTerminal pty;
  TempDir dir;
  RunningProgram program({"-i", pty.path(), "-w", "gone.pcapng"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForError("capturing on " + pty.path(), 10s));
  ASSERT_TRUE(PlayMstpStream(pty.master(), stream));
  std::this_thread::sleep_for(300ms);
  pty.CloseMaster();
  const ProgramResult result = program.Wait(20s);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("cannot read from " + pty.path()), std::string::npos) << result.err;
  const CaptureFile file = ReadCaptureFile(dir / "gone.pcapng");
  EXPECT_EQ(file.link_type, DLT_BACNET_MS_TP);
  EXPECT_EQ(Frames(file), stream.frames);
}

// -c and -w - work as on an adapter: exactly N frames, streamed as pcap.
TEST(SerialCapture, CountAndStandardOutput) {
  MstpRingOptions options;
  options.token_passes = 8;
  const MstpRingStream stream = SimulateMstpRing(options);
  ASSERT_GT(stream.frames.size(), 3u);
  PseudoTerminal pty;
  TempDir dir;
  RunningProgram program({"-i", pty.path(), "-c", "3", "-w", "-"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForError("capturing on " + pty.path(), 10s));
  ASSERT_TRUE(PlayMstpStream(pty.master(), stream));
  const ProgramResult result = program.Wait(20s);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  WriteFileBytes(dir / "streamed.pcap", result.out);
  const CaptureFile file = ReadCaptureFile(dir / "streamed.pcap");
  EXPECT_EQ(file.link_type, DLT_BACNET_MS_TP);
  EXPECT_EQ(Frames(file), std::vector<Bytes>(stream.frames.begin(), stream.frames.begin() + 3));
}

struct OpenFailureCase {
  std::string name;
  std::string port;       // "" for the test's pseudo-terminal
  bool lock_it = false;   // another reader holds it
  std::string words;
};

// A port that cannot be had: one line naming it and why, status 1, no file.
TEST(SerialCapture, PortThatCannotBeOpenedIsToldAndNothingIsMade) {
  PseudoTerminal pty;
  const OpenFailureCase cases[] = {
      {"missing", "/dev/ttyTALVIKNONE", false, "no such serial port"},
      {"not a port", "/etc/hostname", false, "not a serial port"},
      {"in use", "", true, "the port is in use by another capture"},
  };
  for (const OpenFailureCase& c : cases) {
    TempDir dir;
    const std::string port = c.port.empty() ? pty.path() : c.port;
    int holder = -1;
    if (c.lock_it) {
      holder = open(port.c_str(), O_RDONLY | O_NOCTTY);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const ProgramResult result = RunProgram({"-i", port, "-w", "never.pcap"}, {dir.path(), {}});
    if (holder >= 0) close(holder);
    EXPECT_EQ(result.exit_code, 1) << c.name << result.err;
    EXPECT_NE(result.err.find("cannot capture on " + port + ": " + c.words), std::string::npos) << c.name << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "never.pcap")) << c.name;
  }
}

TEST(SerialCapture, BaudRatesOutsideMstpAreRefused) {
  const ProgramResult result = RunProgram({"-i", "/dev/ttyS0", "--baud", "4800"}, {});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_NE(result.err.find("--baud needs an MS/TP baud rate"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace talvik::test
