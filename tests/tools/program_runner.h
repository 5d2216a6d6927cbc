// Runs talvik-capture as a separate process, as a user's shell would, with
// its own working directory and its standard output and error kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvik::test {

struct ProgramResult {
  int exit_code = -1;  // -1 when it was killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProgramOptions {
  ProgramOptions(std::filesystem::path directory = {}, std::optional<std::uint64_t> size_limit = {})
      : working_directory(std::move(directory)), file_size_limit(size_limit) {}

  std::filesystem::path working_directory;
  // The program to run; talvik-capture when empty.
  std::filesystem::path program;
  // Largest file the program may write (RLIMIT_FSIZE), to provoke write errors.
  std::optional<std::uint64_t> file_size_limit;
  // Standard input read from this file (default /dev/null).
  std::filesystem::path standard_input;
  // Standard output or error is a pipe whose reader has already gone.
  bool stdout_reader_gone = false;
  bool stderr_reader_gone = false;
  // Standard output is this descriptor (a pipe the test reads, a terminal)
  // instead of a file.
  int standard_output_fd = -1;
};

// The built program, as CMake names it.
std::filesystem::path CaptureProgram();

// A program started in the background.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& arguments, const ProgramOptions& options);
  ~RunningProgram();  // kills it if still running
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string StandardOutputSoFar() const;
  // Waits until standard output holds `text`; false on timeout or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // The same for standard error.
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) const;
  void Signal(int signal_number) const;
  // Waits for the exit; kills it with SIGKILL after `timeout` (then the
  // result's signal is SIGKILL).
  ProgramResult Wait(std::chrono::milliseconds timeout);

 private:
  bool WaitFor(const std::filesystem::path& stream, const std::string& text, std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  bool reaped_ = false;
};

// Runs to completion (killed after two minutes).
ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options);

// What a shell command (tshark, capinfos, ...) prints on standard output.
std::string CommandOutput(const std::string& command);

}  // namespace talvik::test
