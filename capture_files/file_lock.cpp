/*
 * Builds capture-file locking on flock. A writer takes an exclusive, non-blocking lock. Others
 * probe by trying a shared, non-blocking lock, which fails while an exclusive holder lives.
 * FindTemporaryFiles scans the output's folder for PATH.XXXXXX.partial names and sorts each
 * regular file into in use or stale by that probe.
 */
#include "capture_files/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace talvik {
namespace {

// Whether another run holds the lock of the open file `fd`.
bool HeldByAnother(int fd) { return flock(fd, LOCK_SH | LOCK_NB) != 0; }

}  // namespace

// Non-blocking, so a held lock makes this return false at once with errno EWOULDBLOCK instead of
// waiting.
bool LockCaptureFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool CaptureFileHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Closing the probe descriptor drops any shared lock the probe took, so checking leaves no lock
  // behind.
  const bool held = HeldByAnother(fd);
  close(fd);
  return held;
}

std::string InUseWords(const std::string& path) { return path + " is in use by another capture"; }

TemporaryFiles FindTemporaryFiles(const std::string& path, const std::string& own) {
  constexpr std::string_view kSuffix = ".partial";
  constexpr std::size_t kUniqueLetters = 6;  // the XXXXXX of mkstemps
  TemporaryFiles found;
  const auto slash = path.rfind('/');
  // For example, "out.pcap" gives folder "." and name "out.pcap", "/x.pcap" gives "/" and
  // "x.pcap", and "a/b.pcap" gives "a" and "b.pcap".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return found;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view candidate = entry->d_name;
    // With name "out.pcap" (8 octets), a candidate must be 8 + 1 + 6 + 8 = 23 octets long, start
    // with the name, have a dot at offset 8 and end in ".partial".
    if (candidate.size() != name.size() + 1 + kUniqueLetters + kSuffix.size() || !candidate.starts_with(name) ||
        candidate[name.size()] != '.' || !candidate.ends_with(kSuffix)) {
      continue;
    }
    const std::string full = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                             std::string(candidate);
    if (full == own) continue;
    const int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      (HeldByAnother(fd) ? found.in_use : found.stale).push_back(full);
    }
    close(fd);
  }
  closedir(directory);
  return found;
}

}  // namespace talvik
