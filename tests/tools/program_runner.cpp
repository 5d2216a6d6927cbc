#include "tests/tools/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/support/test_support.h"

namespace talvik::test {
namespace {

std::filesystem::path FreshPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".txt");
}

}  // namespace

std::filesystem::path CaptureProgram() { return TALVIK_CAPTURE_PROGRAM; }

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const ProgramOptions& options)
    : out_path_(FreshPath("talvik-capture-out")), err_path_(FreshPath("talvik-capture-err")) {
  const std::string program = (options.program.empty() ? CaptureProgram() : options.program).string();
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string out = out_path_.string();
  const std::string err = err_path_.string();
  const std::string directory = options.working_directory.string();
  const std::string input = options.standard_input.string();

  pid_ = fork();
  if (pid_ == 0) {
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in_fd = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || in_fd < 0) _exit(127);
    // A pipe with no reader: writing to it raises SIGPIPE, then EPIPE.
    auto reader_gone = []() {
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      close(ends[0]);
      return ends[1];
    };
    if (options.standard_output_fd >= 0) out_fd = options.standard_output_fd;
    if (options.stdout_reader_gone) out_fd = reader_gone();
    if (options.stderr_reader_gone) err_fd = reader_gone();
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    if (options.file_size_limit) {
      // Writes past the limit then fail with EFBIG instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(*options.file_size_limit),
                   static_cast<rlim_t>(*options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(out_path_, ignored);
  std::filesystem::remove(err_path_, ignored);
}

std::string RunningProgram::StandardOutputSoFar() const { return ReadFileBytes(out_path_); }

bool RunningProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor(out_path_, text, timeout);
}

bool RunningProgram::WaitForError(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor(err_path_, text, timeout);
}

bool RunningProgram::WaitFor(const std::filesystem::path& stream, const std::string& text,
                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFileBytes(stream).find(text) != std::string::npos) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      // Exited (or gone): one last look.
      return ReadFileBytes(stream).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void RunningProgram::Signal(int signal_number) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

ProgramResult RunningProgram::Wait(std::chrono::milliseconds timeout) {
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reaped_ = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFileBytes(out_path_);
  result.err = ReadFileBytes(err_path_);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options) {
  RunningProgram program(arguments, options);
  return program.Wait(std::chrono::minutes(2));
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

}  // namespace talvik::test
