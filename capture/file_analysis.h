// The network health analysis of recorded capture files, as the window's
// Devices page runs it: every frame of every file, whatever the filters
// would decide, into one analysis; nothing is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/network_analysis.h"

namespace talvik {

// A file that could not be read whole: its name (without the folder) and
// what went wrong ("cannot open: no such file").
struct FileAnalysisFailure {
  std::string file_name;
  std::string problem;
};

struct FileAnalysisResult {
  AnalysisReport report;  // empty when cancelled
  std::vector<FileAnalysisFailure> failures;
  bool cancelled = false;
};

struct FileAnalysisOptions {
  // Looked at every few thousand frames; once set, the reading ends.
  const std::atomic<bool>* cancel = nullptr;
  // The octets read of all files and their total size, at most once a
  // `progress_period` (sizes unknown, as of a pipe: never).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  std::chrono::steady_clock::duration progress_period = std::chrono::milliseconds(100);
};

// Reads the capture files at `paths` in turn into one analysis. A file that
// cannot be opened, is no capture or has a link type that cannot be read is
// left out; one that is damaged or cut off counts up to the damage; both are
// named in the failures. Frames of an unreadable link type inside a pcapng
// file are left out.
FileAnalysisResult AnalyseCaptureFiles(const std::vector<std::string>& paths, const FileAnalysisOptions& options);

}  // namespace talvik
