#include "capture/adapter_open_advice.h"

#include <pcap/pcap.h>

#include "capture/program_path.h"

namespace talvik {
namespace {

constexpr std::string_view kDeviceMark = "{device}";
constexpr std::string_view kSetcapMark = "{setcap}";

constexpr AdapterOpenAdvice kOpenAdvice[] = {
    {PCAP_ERROR_PERM_DENIED,
     "Error. Could not open the network device {device} for capture: Talvik lacks the capture permission.\n"
     "Run Talvik as root, or grant it the capture permission once with\n"
     "  {setcap}",
     "run talvik-capture as root, or grant it the capture permission once with: {setcap}"},
    {PCAP_ERROR_NO_SUCH_DEVICE,
     "Error. The network device {device} does not exist.\nPlease select a different network card.",
     "there is no such adapter; talvik-capture --list shows the adapters"},
    {PCAP_ERROR_IFACE_NOT_UP,
     "Error. The network device {device} is down.\nBring it up or select a different network card.",
     "the adapter is down; bring it up (ip link set {device} up) or choose another"},
    {0, "Error. Could not open the network device {device} for capture.",
     "check the adapter name with talvik-capture --list"},
};

}  // namespace

const AdapterOpenAdvice& OpenAdviceFor(int status) {
  for (const AdapterOpenAdvice& row : kOpenAdvice) {
    if (row.status == status) return row;
  }
  return kOpenAdvice[std::size(kOpenAdvice) - 1];
}

std::string FilledAdvice(std::string_view text, std::string_view device, const char* program_fallback) {
  std::string filled;
  while (!text.empty()) {
    const std::size_t mark = text.find('{');
    filled.append(text.substr(0, mark));
    if (mark == std::string_view::npos) break;
    text.remove_prefix(mark);
    if (text.starts_with(kDeviceMark)) {
      filled.append(device);
      text.remove_prefix(kDeviceMark.size());
    } else if (text.starts_with(kSetcapMark)) {
      filled.append(std::string(kGrantCaptureCommand) + " " + ProgramPath(program_fallback));
      text.remove_prefix(kSetcapMark.size());
    } else {
      filled.push_back('{');
      text.remove_prefix(1);
    }
  }
  return filled;
}

}  // namespace talvik
