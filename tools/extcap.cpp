/*
 * Answers Wireshark's extcap calls for one interface that captures BACnet MS/TP from a serial
 * port. RunExtcap hands the arguments to ParseCall, then prints the interface list, the link type
 * or the argument form, or starts a capture. A capture turns the fifo Wireshark names into
 * standard output and builds an ordinary command line for CaptureLive, so the run is checked and
 * written exactly as "--device PORT --output - --quiet" would be. Standard error is swapped for an
 * in-memory file during the run, so only a failure's last line reaches Wireshark.
 */
#include "tools/extcap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "capture/serial_port.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace talvik::tool {
namespace {

constexpr const char* kFallbackPort = "/dev/ttyUSB0";

struct ExtcapCall {
  bool interfaces = false;
  bool dlts = false;
  bool config = false;
  bool capture = false;
  std::string interface_name;
  std::string fifo;
  std::optional<std::string> port;
  std::optional<std::string> baud;
  std::string error;
};

// Wireshark's calls as "--name value" or "--name=value"; the calls it may
// add in later versions (--extcap-version, --extcap-capture-filter, ...)
// are read and left aside.
ExtcapCall ParseCall(const std::vector<std::string>& arguments) {
  // When a value is missing, error holds a message; a later missing value or unknown argument
  // replaces an earlier one.
  ExtcapCall call;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // Takes the value after '=' when there is one, else the next argument, advancing i past it so
    // the loop does not read it again as a name.
    auto take = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 < arguments.size()) return arguments[++i];
      call.error = name + " needs a value";
      return {};
    };
    if (name == "--extcap-interfaces") call.interfaces = true;
    else if (name == "--extcap-dlts") call.dlts = true;
    else if (name == "--extcap-config") call.config = true;
    else if (name == "--capture") call.capture = true;
    else if (name == "--extcap-interface") call.interface_name = take();
    else if (name == "--fifo") call.fifo = take();
    else if (name == "--port") call.port = take();
    else if (name == "--baud") call.baud = take();
    else if (name == "--extcap-version" || name == "--extcap-capture-filter" || name == "--extcap-control-in" ||
             name == "--extcap-control-out") {
      // These take an optional value: the next argument is skipped only when it does not itself
      // start with "--".
      if (!value && i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) ++i;
    } else {
      call.error = "unknown extcap argument " + name;
    }
  }
  return call;
}

// The first serial port found, or kFallbackPort when none is listed.
std::string DefaultPort() {
  const std::vector<std::string> ports = ListSerialPorts();
  return ports.empty() ? kFallbackPort : ports.front();
}

void PrintInterfaces() {
  std::printf("extcap {version=%s}{help=man:talvik-capture(1)}\n", TALVIK_VERSION);
  std::printf("interface {value=%s}{display=BACnet MS/TP on a serial port (Talvik)}\n", kExtcapInterface);
}

void PrintDlts() { std::printf("dlt {number=165}{name=BACNET_MS_TP}{display=BACnet MS/TP}\n"); }

void PrintConfig() {
  const std::string default_port = DefaultPort();
  // A text field with the first port found as its default: the ports come
  // and go with their adapters.
  std::printf("arg {number=0}{call=--port}{display=Serial port}{type=string}{default=%s}"
              "{tooltip=The RS-485 adapter's serial device, e.g. /dev/ttyUSB0}{required=true}\n",
              default_port.c_str());
  std::printf("arg {number=1}{call=--baud}{display=Baud rate}{type=selector}{tooltip=The MS/TP trunk's baud rate}\n");
  for (const int baud : kMstpBaudRates) {
    std::printf("value {arg=1}{value=%d}{display=%d}{default=%s}\n", baud, baud,
                baud == kDefaultMstpBaud ? "true" : "false");
  }
}

// The fifo becomes standard output, and the run writes there as -w - does:
// classic pcap, flushed each drain, ending when Wireshark stops reading.
int Capture(const ExtcapCall& call, CaptureSettings& settings) {
  const int fifo = open(call.fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fifo < 0) {
    std::fprintf(stderr, "%s: cannot open the fifo %s\n", kProgramName, call.fifo.c_str());
    return kExitFailure;
  }
  // From here on, standard output is the fifo; the capture's "--output -" writes into it.
  dup2(fifo, STDOUT_FILENO);
  close(fifo);
  // Goes through ParseCommandLine like a user's arguments, so the port and baud get the same
  // checks; with no --port, DefaultPort is used.
  std::vector<std::string> arguments = {"--device", call.port.value_or(DefaultPort()), "--output", "-", "--quiet"};
  if (call.baud) arguments.insert(arguments.end(), {"--baud", *call.baud});
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.command) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, parsed.error.c_str());
    return kExitUsage;
  }
  // Wireshark shows whatever arrives on standard error as an error: the
  // run's start and closing lines are kept aside, and only a failure's own
  // line (the last one) is passed on.
  std::fflush(stderr);
  const int real_stderr = dup(STDERR_FILENO);
  const int kept_aside = memfd_create("talvik-extcap-lines", MFD_CLOEXEC);
  if (kept_aside >= 0) dup2(kept_aside, STDERR_FILENO);
  const int status = CaptureLive(*parsed.command, settings);
  std::fflush(stderr);
  if (kept_aside >= 0) {
    dup2(real_stderr, STDERR_FILENO);
    if (status != kExitSuccess) {
      std::string lines(static_cast<std::size_t>(lseek(kept_aside, 0, SEEK_END)), '\0');
      if (pread(kept_aside, lines.data(), lines.size(), 0) == static_cast<ssize_t>(lines.size())) {
        while (!lines.empty() && lines.back() == '\n') lines.pop_back();
        // Trailing newlines are stripped, then the text after the last newline is printed:
        // "a\nb\n" gives "b". With one line, rfind returns npos and npos + 1 wraps to 0, printing
        // all of it.
        std::fprintf(stderr, "%s\n", lines.substr(lines.rfind('\n') + 1).c_str());
      }
    }
    close(kept_aside);
  }
  close(real_stderr);
  return status;
}

}  // namespace

// Any argument starting "--extcap-", including the "--extcap-interface=NAME" form, or exactly
// "--capture" makes this an extcap call.
bool IsExtcapCall(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.rfind("--extcap-", 0) == 0 || argument == "--capture") return true;
  }
  return false;
}

// A parse error is reported first, and --extcap-interfaces is answered alone. An empty interface
// name is accepted, while any other name must be kExtcapInterface. --extcap-dlts and
// --extcap-config may both print in one call, and --capture runs only with a fifo.
int RunExtcap(const std::vector<std::string>& arguments, CaptureSettings& settings) {
  const ExtcapCall call = ParseCall(arguments);
  if (!call.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, call.error.c_str());
    return kExitUsage;
  }
  if (call.interfaces) {
    PrintInterfaces();
    return kExitSuccess;
  }
  if (!call.interface_name.empty() && call.interface_name != kExtcapInterface) {
    std::fprintf(stderr, "%s: no extcap interface %s (only %s)\n", kProgramName, call.interface_name.c_str(),
                 kExtcapInterface);
    return kExitUsage;
  }
  if (call.dlts) PrintDlts();
  if (call.config) PrintConfig();
  if (call.capture) {
    if (call.fifo.empty()) {
      std::fprintf(stderr, "%s: --capture needs --fifo\n", kProgramName);
      return kExitUsage;
    }
    return Capture(call, settings);
  }
  return kExitSuccess;
}

}  // namespace talvik::tool
