#include "capture_files/committed_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture_files/file_error_words.h"
#include "capture_files/file_lock.h"

namespace talvik {

CommittedOutput::~CommittedOutput() {
  if (write_fd_ >= 0) close(write_fd_);
  if (!committed_) Discard();
  ReleaseLock();
}

bool CommittedOutput::LockFinalPath(std::string& error) {
  lock_fd_ = open(final_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (lock_fd_ < 0) {
    if (errno == ENOENT) return true;  // nothing there to guard yet
    error = "cannot open " + final_path_ + ": " + FileErrorWords(errno);
    return false;
  }
  if (!LockCaptureFile(lock_fd_)) {
    error = errno == EWOULDBLOCK ? InUseWords(final_path_)
                                 : "cannot lock " + final_path_ + ": " + FileErrorWords(errno);
    ReleaseLock();
    return false;
  }
  return true;
}

bool CommittedOutput::FinalPathTaken() const {
  if (lock_fd_ >= 0) return false;  // ours
  return CaptureFileHeld(final_path_);
}

void CommittedOutput::ReleaseLock() {
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
  if (partial_lock_fd_ >= 0) close(partial_lock_fd_);
  partial_lock_fd_ = -1;
}

bool CommittedOutput::Create(const std::string& path, std::string& error) {
  final_path_ = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = "cannot write " + path + ": " + FileErrorWords(EISDIR);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      // A device or pipe: nothing to rename, write straight to it.
      write_path_ = path;
      temporary_ = false;
      return true;
    }
    mode_ = info.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }

  // Through a symbolic link the file it points to is replaced, not the link.
  std::error_code ignored;
  std::string target = path;
  if (std::filesystem::is_symlink(path, ignored)) {
    const auto resolved = std::filesystem::weakly_canonical(path, ignored);
    if (!ignored) target = resolved.string();
  }
  final_path_ = target;
  if (!LockFinalPath(error)) return false;

  std::string pattern = target + ".XXXXXX.partial";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  write_fd_ = mkostemps(name.data(), 8, O_CLOEXEC);
  if (write_fd_ < 0) {
    error = "cannot create " + path + ": " + FileErrorWords(errno);
    Discard();
    return false;
  }
  write_path_ = name.data();
  temporary_ = true;
  // Locked from the start: a killed run's lock goes with it, which tells its
  // file from one a run is still writing.
  // A second descriptor keeps the lock after the writer closes its own.
  partial_lock_fd_ = fcntl(write_fd_, F_DUPFD_CLOEXEC, 0);
  if (partial_lock_fd_ < 0 || !LockCaptureFile(write_fd_)) {
    error = "cannot lock " + write_path_ + ": " + FileErrorWords(errno);
    Discard();
    return false;
  }
  const TemporaryFiles others = FindTemporaryFiles(final_path_, write_path_);
  if (!others.in_use.empty()) {
    error = InUseWords(final_path_);
    Discard();
    return false;
  }
  for (const std::string& stale : others.stale) {
    if (std::remove(stale.c_str()) == 0) stale_removed_.push_back(stale);
  }
  return true;
}

int CommittedOutput::OpenForWriting() {
  if (!temporary_) return open(write_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // The temporary file as it was made, never reopened by its name.
  const int fd = write_fd_;
  write_fd_ = -1;
  if (fd < 0) errno = EBADF;
  return fd;
}

bool CommittedOutput::Commit(std::string& error) {
  if (!temporary_) {
    committed_ = true;
    return true;
  }
  if (FinalPathTaken()) {
    error = InUseWords(final_path_) + "; the filtered frames were not written there";
    Discard();
    return false;
  }
  if (chmod(write_path_.c_str(), static_cast<mode_t>(mode_)) != 0 ||
      std::rename(write_path_.c_str(), final_path_.c_str()) != 0) {
    error = "cannot write " + final_path_ + ": " + FileErrorWords(errno);
    Discard();
    return false;
  }
  committed_ = true;
  ReleaseLock();
  return true;
}

void CommittedOutput::Discard() {
  if (temporary_ && !write_path_.empty()) std::remove(write_path_.c_str());
  temporary_ = false;
  ReleaseLock();
}

}  // namespace talvik
