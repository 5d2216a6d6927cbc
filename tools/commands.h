// The three things talvik-capture does. Each returns the exit status:
// 0 success, 1 failure (already reported on standard error).
#pragma once

#include <csignal>
#include <optional>
#include <string>

#include "filtering/capture_settings.h"
#include "tools/command_line.h"

namespace talvik::tool {

// The name every message of the program starts with.
inline constexpr const char* kProgramName = "talvik-capture";

// --list: the adapters as the window lists them.
int ListAdapters(CaptureSettings& settings);

// The device name of the adapter whose ID in the --list output is `id`, as
// tcpdump's -i takes the numbers of its -D list; empty when none has it.
std::optional<std::string> AdapterWithId(const CaptureSettings& settings, const std::string& id);

// A monitoring run without a window, until Ctrl-C, SIGTERM, --duration or --count.
int CaptureLive(const CommandLine& command, CaptureSettings& settings);

// --read: the classifier over an existing capture file.
int FilterRecordedCapture(const CommandLine& command, const CaptureSettings& settings);

// Ctrl-C and SIGTERM only set a flag; the command that runs does the closing.
void InstallStopSignals();
bool StopRequested();
const volatile std::sig_atomic_t* StopFlag();

}  // namespace talvik::tool
