/*
 * Checks a report's destination before any work is done, and writes the report afterwards. Prepare
 * sorts the path into one of three kinds. "-" means standard output, a device or pipe is written
 * in place, and a regular file, or none yet, is replaced through ReplaceFileAtomically. Prepare
 * also tests what that later write needs: write access, an existing folder, and a folder a file
 * can be made in. Write follows the kind Prepare recorded, so Prepare must run first.
 */
#include "capture_files/report_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_files/file_error_words.h"
#include "config/atomic_file.h"

namespace talvik {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a new file can be made in `folder`: made and removed at once, so a
// read-only file system, a full inode table or missing rights all show.
int ProbeFolder(const std::string& folder) {
  std::string name = folder + "/.talvik-probe-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(name.c_str());
  return 0;
}

// Loops because write may take only part of the buffer. EINTR retries, and any other error stops
// with errno kept in error_number.
bool WriteAll(int fd, std::string_view contents, int& error_number) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

ReportOutput::Check ReportOutput::Prepare(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    kind_ = Kind::kStandardOutput;
    return Check::kOk;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = path + " is a folder";
      return Check::kBadArgument;
    }
    if (!S_ISREG(info.st_mode)) {
      kind_ = Kind::kInPlace;
      if (::access(path.c_str(), W_OK) != 0) {
        error = path + ": " + FileErrorWords(errno);
        return Check::kCannotMake;
      }
      return Check::kOk;
    }
  } else if (errno != ENOENT) {
    error = path + ": " + FileErrorWords(errno);
    return Check::kCannotMake;
  }

  // A regular file, or none yet: replaced atomically beside itself (beside
  // its target, for a symbolic link).
  kind_ = Kind::kRegularFile;
  std::string target = path;
  // realpath resolves symbolic links so the checks below see the target. When it fails, as for a
  // path that does not exist yet, the path is used as given.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  // An existing target must be writable. A missing one passes here and is judged by the folder
  // checks that follow.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    error = path + ": " + FileErrorWords(errno);
    return Check::kCannotMake;
  }
  const std::string folder = FolderOf(target);
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0) {
    error = path + ": the folder " + folder + " does not exist";
    return Check::kCannotMake;
  }
  if (!S_ISDIR(folder_info.st_mode)) {
    error = path + ": " + folder + " is not a folder";
    return Check::kCannotMake;
  }
  if (const int probe = ProbeFolder(folder); probe != 0) {
    error = path + ": cannot make a file in " + folder + ": " + FileErrorWords(probe);
    return Check::kCannotMake;
  }
  return Check::kOk;
}

bool ReportOutput::Write(std::string_view contents, std::string& error) const {
  switch (kind_) {
    case Kind::kStandardOutput: {
      // Flushing stdout first keeps text printed through stdio ahead of the report, which goes
      // straight to the descriptor.
      std::fflush(stdout);
      int error_number = 0;
      if (!WriteAll(STDOUT_FILENO, contents, error_number)) {
        error = "standard output: " + FileErrorWords(error_number);
        return false;
      }
      return true;
    }
    case Kind::kInPlace: {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        error = path_ + ": " + FileErrorWords(errno);
        return false;
      }
      int error_number = 0;
      const bool written = WriteAll(fd, contents, error_number);
      // A close error counts only when the writes succeeded, so the first failure is the one
      // reported.
      if (::close(fd) != 0 && written) error_number = errno;
      if (!written || error_number != 0) {
        error = path_ + ": " + FileErrorWords(error_number);
        return false;
      }
      return true;
    }
    case Kind::kRegularFile:
      if (const std::error_code failure = ReplaceFileAtomically(path_, contents)) {
        error = path_ + ": " + FileErrorWords(failure.value());
        return false;
      }
      return true;
  }
  // Not reached for the three kinds; it gives every path through the function a return value.
  return false;
}

}  // namespace talvik
