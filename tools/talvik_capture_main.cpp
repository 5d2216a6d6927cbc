// talvik-capture: Talvik's capture and filters without a window, for
// headless gateways and for cutting large capture files down to the BACnet
// traffic that matters.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_settings.h"
#include "config/settings_store.h"
#include "diag/logs.h"
#include "diag/message_box.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/settings_overrides.h"
#include "tools/terminal_output.h"

int main(int argc, char** argv) {
  using namespace talvik;
  using namespace talvik::tool;

  // A reader that closes the pipe on standard output or error must not end a
  // capture: the write fails and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.command) {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgramName, parsed.error.c_str(), UsageText());
    return kExitUsage;
  }
  const CommandLine& command = *parsed.command;
  if (command.mode == Mode::kHelp) {
    std::fputs(UsageText(), stdout);
    return kExitSuccess;
  }

  // Debuglog.txt in blocks, not an entry at a time; the last block is
  // written whichever way main returns.
  DebugLogBlocks debug_log_blocks;
  SetApplicationTitle(kProgramName);
  InstallTerminalMessageBoxes();

  // As the window loads them; this program never saves them.
  CaptureSettings& settings = GlobalCaptureSettings();
  settings.LoadSettings();
  if (!SettingsFileRefusal().empty()) {
    std::fprintf(stderr, "%s: warning: %s\n", kProgramName, SettingsFileRefusal().c_str());
  }
  if (const std::string error = ApplySettingOverrides(settings, command.settings_overrides);
      !error.empty()) {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgramName, error.c_str(), UsageText());
    return kExitUsage;
  }
  if (const std::string error = CheckSettingsInForce(settings); !error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return kExitUsage;
  }

  switch (command.mode) {
    case Mode::kList: return ListAdapters(settings);
    case Mode::kRead: return FilterRecordedCapture(command, settings);
    case Mode::kLive: return CaptureLive(command, settings);
    case Mode::kHelp: break;
  }
  return kExitSuccess;
}
