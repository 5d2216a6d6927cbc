// The sink's single file made under a temporary name beside its final path
// and renamed into place only when the run succeeds, so a failed or
// interrupted run never leaves a file that passes for complete.
#pragma once

#include <string>
#include <vector>

namespace talvik {

class CommittedOutput {
 public:
  CommittedOutput() = default;
  ~CommittedOutput();  // removes the temporary file unless committed
  CommittedOutput(const CommittedOutput&) = delete;
  CommittedOutput& operator=(const CommittedOutput&) = delete;

  // Creates "<path>.XXXXXX.partial" beside `path`, locked while this run
  // writes it; nothing is made under `path` itself until Commit(). A path
  // naming a device or pipe (/dev/null, a FIFO) is written directly
  // instead. False with `error` in plain words when nothing can be created
  // there, or when another capture is writing `path` (a live run holds its
  // lock, another filtering run the lock of its temporary file).
  // Temporary files of `path` that no run holds any more (a run killed
  // with SIGKILL) are removed; stale_removed() names them.
  bool Create(const std::string& path, std::string& error);
  const std::vector<std::string>& stale_removed() const { return stale_removed_; }

  // Where the run writes.
  const std::string& write_path() const { return write_path_; }
  // A descriptor for writing there, for the caller to close: the temporary
  // file as Create() made it (once), or the device or pipe opened now. -1
  // with errno on failure.
  int OpenForWriting();
  const std::string& final_path() const { return final_path_; }

  // Gives the file its final permissions and renames it over the final path.
  bool Commit(std::string& error);
  // Removes what was written (the temporary file only, never a device).
  void Discard();

 private:
  // Takes the lock of an existing file under the final path, so that no
  // live run starts writing it meanwhile.
  bool LockFinalPath(std::string& error);
  void ReleaseLock();
  // Whether a live run now holds the final path (it may have started after
  // Create() when the path did not exist then).
  bool FinalPathTaken() const;

  std::string final_path_;
  std::string write_path_;
  bool temporary_ = false;
  int lock_fd_ = -1;          // an existing file under the final path
  int partial_lock_fd_ = -1;  // the temporary file's lock
  int write_fd_ = -1;  // the temporary file until OpenForWriting() hands it over
  std::vector<std::string> stale_removed_;
  bool committed_ = false;
  unsigned mode_ = 0644;
};

}  // namespace talvik
