// talvik-capture: Talvik's capture and filters without a window, for
// headless gateways and for cutting large capture files down to the BACnet
// traffic that matters.
#include <pcap/pcap.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filtering/capture_settings.h"
#include "config/settings_store.h"
#include "diag/logs.h"
#include "diag/message_box.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/extcap.h"
#include "tools/filter_options.h"
#include "tools/settings_overrides.h"
#include "tools/health_report.h"
#include "tools/terminal_output.h"

namespace {

using namespace talvik;
using namespace talvik::tool;

// One line, and where to read more.
int UsageError(const std::string& error) {
  const char* joint = !error.empty() && error.back() == '?' ? " " : ". ";
  std::fprintf(stderr, "%s: %s%sSee %s --help\n", kProgramName, error.c_str(), joint, kProgramName);
  return kExitUsage;
}

// settings.ini (or --settings FILE) as the window loads it, then the filter
// options, then each --set: the settings of this run. Never saved.
int LoadRunSettings(const CommandLine& command, CaptureSettings& settings) {
  if (command.settings_file) {
    std::error_code error;
    if (!std::filesystem::exists(*command.settings_file, error)) {
      return UsageError("--settings " + *command.settings_file + ": no such file");
    }
    LoadSettingsFile(settings, *command.settings_file);
  } else {
    LoadSettings(settings);
  }
  if (!SettingsFileRefusal().empty()) {
    std::fprintf(stderr, "%s: warning: %s\n", kProgramName, SettingsFileRefusal().c_str());
  }
  ApplyFilterChoices(command.filters, settings);
  if (const std::string error = ApplySettingOverrides(settings, command.settings_overrides); !error.empty()) {
    return UsageError(error);
  }
  if (const std::string error = CheckSettingsInForce(settings); !error.empty()) return UsageError(error);
  return kExitSuccess;
}

void PrintWarnings(const CaptureSettings& settings) {
  for (const std::string& warning : FilterWarnings(settings)) {
    std::fprintf(stderr, "%s: warning: %s\n", kProgramName, warning.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that closes the pipe on standard output or error must not end a
  // capture: the write fails and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Wireshark's external-capture calls speak their own protocol.
  if (IsExtcapCall(arguments)) {
    DebugLogBlocks debug_log_blocks;
    SetApplicationTitle(kProgramName);
    CaptureSettings& settings = GlobalCaptureSettings();
    LoadSettings(settings);
    return RunExtcap(arguments, settings);
  }
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.command) return UsageError(parsed.error);
  const CommandLine& command = *parsed.command;
  switch (command.mode) {
    case Mode::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return kExitSuccess;
    case Mode::kVersion:
      std::printf("%s %s\n%s\n", kProgramName, TALVIK_VERSION, pcap_lib_version());
      return kExitSuccess;
    default: break;
  }

  // Debuglog.txt in blocks, not an entry at a time; the last block is
  // written whichever way main returns.
  DebugLogBlocks debug_log_blocks;
  SetApplicationTitle(kProgramName);
  InstallTerminalMessageBoxes();

  CaptureSettings& settings = GlobalCaptureSettings();
  if (const int status = LoadRunSettings(command, settings); status != kExitSuccess) return status;

  if (command.mode == Mode::kRead || command.mode == Mode::kLive) {
    if (const int status = CheckReportPath(command); status != kExitSuccess) return status;
  }
  switch (command.mode) {
    case Mode::kShowSettings:
      for (const std::string& line : DescribeFilters(settings)) std::printf("%s\n", line.c_str());
      PrintWarnings(settings);
      return kExitSuccess;
    case Mode::kList: return ListAdapters(settings);
    case Mode::kRead: PrintWarnings(settings); return FilterRecordedCapture(command, settings);
    case Mode::kLive: PrintWarnings(settings); return CaptureLive(command, settings);
    default: break;
  }
  return kExitSuccess;
}
