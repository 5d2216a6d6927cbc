// Every capture file Talvik writes is locked (flock, exclusive) for as long
// as a run writes it: a live run's file, a ring's lock file, and the
// temporary file of a read together with the file it is to replace. A second
// run finds the lock taken and is refused with InUseWords().
#pragma once

#include <string>
#include <vector>

namespace talvik {

// Takes the lock of the open file `fd`; false with errno (EWOULDBLOCK:
// another run holds it).
bool LockCaptureFile(int fd);
// Whether another run holds the lock of the file at `path` now.
bool CaptureFileHeld(const std::string& path);
// "PATH is in use by another capture".
std::string InUseWords(const std::string& path);

// The temporary files that filtering a capture file writes beside its output
// PATH before renaming one into place: PATH.XXXXXX.partial, each locked by
// the run that writes it. `own` is left out.
struct TemporaryFiles {
  std::vector<std::string> in_use;  // another run holds the lock
  std::vector<std::string> stale;   // nobody does: left by a run that was killed
};
TemporaryFiles FindTemporaryFiles(const std::string& path, const std::string& own = {});

}  // namespace talvik
