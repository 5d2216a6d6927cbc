#include "diag/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "diag/message_box.h"

namespace talvik {
namespace {

// Text formatted for a message box or a debug-log copy is cut to this length.
constexpr std::size_t kFormatLimit = 4095;

// One append-only log file. The path is fixed on first use; the file stays
// open between writes (O_APPEND, so other programs can tail it and each
// write lands whole), and is opened again when it was removed. Entries are
// written one write() each, or in block mode collected and written in blocks.
class LogFile {
 public:
  explicit LogFile(const char* file_name) : file_name_(file_name) {}

  bool Append(std::string_view text) {
    std::lock_guard lock(mutex_);
    const std::time_t now = std::time(nullptr);
    if (block_mode_) {
      FixPath();
      AppendHeader(pending_, now);
      AppendWithCrLf(pending_, text);
      if (pending_.size() >= kDebugLogBlockBytes) WritePending(now);
      return true;
    }
    entry_.clear();
    AppendHeader(entry_, now);
    AppendWithCrLf(entry_, text);
    return WriteAll(entry_, now);
  }

  void SetBlockMode(bool on) {
    std::lock_guard lock(mutex_);
    if (!on) WritePending(std::time(nullptr));
    block_mode_ = on;
  }

  bool block_mode() {
    std::lock_guard lock(mutex_);
    return block_mode_;
  }

  void Flush() {
    std::lock_guard lock(mutex_);
    WritePending(std::time(nullptr));
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    WritePending(std::time(nullptr));
    block_mode_ = false;
    CloseFile();
    path_.clear();
  }

  // A normal exit (the end of main, exit()) still writes the last block.
  ~LogFile() {
    WritePending(std::time(nullptr));
    CloseFile();
  }

 private:
  void WritePending(std::time_t now) {
    if (pending_.empty()) return;
    WriteAll(pending_, now);  // a file that cannot be opened loses the block, as it would the entries
    pending_.clear();
  }

  bool WriteAll(const std::string& bytes, std::time_t now) {
    if (!EnsureOpen(now)) return false;
    checked_at_ = now;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  void FixPath() {
    if (!path_.empty()) return;
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    path_ = (error || directory.native().size() >= 1024) ? std::string(file_name_)
                                                         : (directory / file_name_).string();
  }

  bool EnsureOpen(std::time_t now) {
    FixPath();
    // Once a second, make sure the path still names the open file: one that
    // was removed or rotated away is created again.
    if (fd_ >= 0 && now != checked_at_) {
      struct stat named {};
      if (::stat(path_.c_str(), &named) != 0 || named.st_ino != inode_ || named.st_dev != device_) {
        CloseFile();
      }
    }
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    struct stat opened {};
    ::fstat(fd_, &opened);
    inode_ = opened.st_ino;
    device_ = opened.st_dev;
    checked_at_ = now;
    return true;
  }

  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // "\r\n[dd-mm-yyyy hh:mm:ss] " in local time; formatted once per second.
  void AppendHeader(std::string& out, std::time_t now) {
    if (now != header_time_) {
      std::tm local {};
      localtime_r(&now, &local);
      header_length_ = static_cast<std::size_t>(
          std::snprintf(header_, sizeof header_, "\r\n[%02d-%02d-%02d %02d:%02d:%02d] ", local.tm_mday,
                        local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec));
      header_time_ = now;
    }
    out.append(header_, header_length_);
  }

  // Line breaks inside the text are written as CR LF.
  static void AppendWithCrLf(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      if (i == 0 || text[i - 1] != '\r') {
        out.append(text.substr(start, i - start));
        out.append("\r\n");
        start = i + 1;
      }
    }
    out.append(text.substr(start));
  }

  const char* file_name_;
  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  std::string entry_;
  std::string pending_;  // block mode: entries not yet written
  bool block_mode_ = false;
  std::time_t header_time_ = -1;
  std::time_t checked_at_ = -1;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  char header_[64] = {};
  std::size_t header_length_ = 0;
};

LogFile& DebugLogFile() {
  static LogFile file("Debuglog.txt");
  return file;
}
LogFile& TextLogFile() {
  static LogFile file("log.txt");
  return file;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Cut(std::string text) {
  if (text.size() > kFormatLimit) text.resize(kFormatLimit);
  return text;
}

void TextLogText(const std::string& text) {
  if (!TextLogFile().Append(text)) return;  // lost entry: no debug copy either
  DebugLogText(Cut(text));
}

int MessageAndLogText(int type, const std::string& text) {
  TextLog("MessageAndLog iType=[%d] msg=[%s]", type, text.c_str());
  // Whoever reads Debuglog.txt while the box waits sees everything before it.
  FlushDebugLog();
  const int answer = PresentMessageBox(type, text);
  TextLog("MessageAndLog return = [ %d]", answer);
  return answer;
}

}  // namespace

void DebugLogText(std::string_view text) { DebugLogFile().Append(text); }

void DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  DebugLogText(text);
}

void TextLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  TextLogText(text);
}

int MessageAndLog(int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Cut(FormatV(format, args));
  va_end(args);
  return MessageAndLogText(type, text);
}

int AlertAndLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Cut(FormatV(format, args));
  va_end(args);
  return MessageAndLogText(kMbOk, text);
}

void SetDebugLogBlockMode(bool on) { DebugLogFile().SetBlockMode(on); }
bool DebugLogBlockMode() { return DebugLogFile().block_mode(); }
void FlushDebugLog() { DebugLogFile().Flush(); }

void ResetLogPathsForTesting() {
  DebugLogFile().Reset();
  TextLogFile().Reset();
}

}  // namespace talvik
