// The advice for an adapter that would not open: the window's box and
// talvik-capture's line, by the library's status, with the adapter and the
// running program's file filled in.
#include "capture/adapter_open_advice.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <filesystem>
#include <string>

namespace talvik {
namespace {

TEST(AdapterOpenAdviceTest, EachStatusHasItsWindowAndTerminalWords) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string grant = "setcap cap_net_raw,cap_net_admin+eip " + program;
  struct Case {
    int status;
    std::string window;
    std::string terminal;
  };
  const Case cases[] = {
      {PCAP_ERROR_PERM_DENIED,
       "Error. Could not open the network device eth7 for capture: Talvik lacks the capture permission.\n"
       "Run Talvik as root, or grant it the capture permission once with\n  " + grant,
       "run talvik-capture as root, or grant it the capture permission once with: " + grant},
      {PCAP_ERROR_NO_SUCH_DEVICE,
       "Error. The network device eth7 does not exist.\nPlease select a different network card.",
       "there is no such adapter; talvik-capture --list shows the adapters"},
      {PCAP_ERROR_IFACE_NOT_UP,
       "Error. The network device eth7 is down.\nBring it up or select a different network card.",
       "the adapter is down; bring it up (ip link set eth7 up) or choose another"},
      {PCAP_ERROR, "Error. Could not open the network device eth7 for capture.",
       "check the adapter name with talvik-capture --list"},
      {PCAP_ERROR_PROMISC_PERM_DENIED, "Error. Could not open the network device eth7 for capture.",
       "check the adapter name with talvik-capture --list"},
  };
  for (const Case& c : cases) {
    const AdapterOpenAdvice& advice = OpenAdviceFor(c.status);
    EXPECT_EQ(FilledAdvice(advice.window, "eth7", "talvik"), c.window) << c.status;
    EXPECT_EQ(FilledAdvice(advice.terminal, "eth7", "talvik-capture"), c.terminal) << c.status;
  }
}

// An adapter's name is put in as it is, braces and all.
TEST(AdapterOpenAdviceTest, TheAdapterNameIsNotReadForMarks) {
  EXPECT_EQ(FilledAdvice("ip link set {device} up", "{setcap}", "talvik"), "ip link set {setcap} up");
  EXPECT_EQ(FilledAdvice("{ {device} }", "x{", "talvik"), "{ x{ }");
}

}  // namespace
}  // namespace talvik
