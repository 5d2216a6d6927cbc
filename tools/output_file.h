// The capture file a run writes, made under a temporary name beside its
// final path and renamed into place only when the run succeeds, so a failed
// or interrupted run never leaves a file that passes for complete.
#pragma once

#include <string>

namespace talvik::tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates "<path>.XXXXXX.partial" beside `path`. A path naming a device or
  // pipe (/dev/null, a FIFO) is written directly instead. False with
  // `error` in plain words when nothing can be created there, or when
  // another capture is writing `path` (it holds a lock on it, as this run
  // does until it ends).
  bool Create(const std::string& path, std::string& error);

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
  bool LockFinalPath(std::string& error);
  void ReleaseLock();

  std::string final_path_;
  std::string write_path_;
  bool temporary_ = false;
  int lock_fd_ = -1;
  int write_fd_ = -1;  // the temporary file until OpenForWriting() hands it over
  bool created_final_ = false;  // the locked final path did not exist before
  bool committed_ = false;
  unsigned mode_ = 0644;
};

}  // namespace talvik::tool
