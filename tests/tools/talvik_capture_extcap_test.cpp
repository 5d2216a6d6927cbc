// Wireshark's external capture: talvik-capture's answers to the extcap calls,
// and tshark capturing MS/TP through it from a pseudo-terminal, in a mount
// namespace of the test's own where talvik-capture stands in tshark's
// global extcap folder.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/mstp_ring_simulator.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;

TEST(Extcap, AnswersTheInterfaceDltAndConfigCalls) {
  const ProgramResult interfaces = RunProgram({"--extcap-interfaces", "--extcap-version=4.0"}, {});
  EXPECT_EQ(interfaces.exit_code, 0) << interfaces.err;
  EXPECT_NE(interfaces.out.find("\ninterface {value=talvik-mstp}{display="), std::string::npos) << interfaces.out;
  EXPECT_EQ(interfaces.out.rfind("extcap {version=", 0), 0u) << interfaces.out;

  const ProgramResult dlts = RunProgram({"--extcap-dlts", "--extcap-interface", "talvik-mstp"}, {});
  EXPECT_EQ(dlts.out, "dlt {number=165}{name=BACNET_MS_TP}{display=BACnet MS/TP}\n");

  const ProgramResult config = RunProgram({"--extcap-config", "--extcap-interface", "talvik-mstp"}, {});
  EXPECT_EQ(config.exit_code, 0) << config.err;
  EXPECT_NE(config.out.find("arg {number=0}{call=--port}{display=Serial port}{type=string}{default=/dev/"),
            std::string::npos)
      << config.out;
  EXPECT_NE(config.out.find("value {arg=1}{value=38400}{display=38400}{default=true}"), std::string::npos);
  EXPECT_NE(config.out.find("value {arg=1}{value=76800}{display=76800}{default=false}"), std::string::npos);

  const ProgramResult other = RunProgram({"--extcap-dlts", "--extcap-interface", "eth0"}, {});
  EXPECT_EQ(other.exit_code, 2);
}

// tshark's global extcap folder, as it names it.
std::string ExtcapFolder() {
  const std::string folders = CommandOutput("tshark -G folders 2>/dev/null");
  const std::string label = "Extcap path:";
  const std::size_t at = folders.find(label);
  if (at == std::string::npos) return {};
  std::size_t start = folders.find_first_not_of(" \t", at + label.size());
  const std::size_t end = folders.find('\n', start);
  return folders.substr(start, end - start);
}

// Whether a process other than this one holds `path` open.
bool OpenedElsewhere(const std::string& path) {
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
    }
  }
  return false;
}

TEST(Extcap, TsharkCapturesMstpThroughIt) {
  if (std::system("command -v tshark >/dev/null 2>&1 && command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tshark or unshare is not installed";
  }
  const std::string folder = ExtcapFolder();
  if (folder.empty() || !std::filesystem::is_directory(folder)) GTEST_SKIP() << "tshark names no extcap folder";
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "needs root for a mount namespace";

  TempDir dir;
  std::filesystem::create_directory(dir / "extcap");
  std::filesystem::create_symlink(CaptureProgram(), dir / "extcap" / "talvik-capture");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string port = ptsname(master);

  const std::string script = "mount --bind '" + (dir / "extcap").string() + "' '" + folder +
                             "' && exec tshark -q -i talvik-mstp -o extcap.talvik_mstp.port:" + port +
                             " -o extcap.talvik_mstp.baud:76800 -a duration:60 -w '" + (dir / "ring.pcap").string() + "'";
  ProgramOptions options(dir.path());
  options.program = "/usr/bin/unshare";
  RunningProgram tshark({"-m", "sh", "-c", script}, options);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!OpenedElsewhere(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(OpenedElsewhere(port)) << "the extcap never opened " << port;
  std::this_thread::sleep_for(300ms);  // the port set raw before the first octet

  MstpRingOptions ring;
  ring.baud = 76800;
  ring.faults[2] = MstpFault::kBadDataCrc;
  const MstpRingStream stream = SimulateMstpRing(ring);
  ASSERT_TRUE(PlayMstpStream(master, stream));
  std::this_thread::sleep_for(1s);
  tshark.Signal(SIGINT);
  const ProgramResult result = tshark.Wait(30s);
  close(master);
  EXPECT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile file = ReadCaptureFile(dir / "ring.pcap");
  EXPECT_EQ(file.link_type, 165);
  std::vector<Bytes> frames;
  for (const CapturedFrame& frame : file.frames) frames.push_back(frame.data);
  EXPECT_EQ(frames, stream.frames);
}

}  // namespace
}  // namespace talvik::test
