// Where a whole document written at the end of a run goes (the JSON health
// report): standard output for "-", a device, FIFO or socket written in place
// (no temporary file, no rename over the node), or a regular file replaced
// atomically. The path is checked before any input is read, so a long run
// is never wasted on a report that cannot be written.
#pragma once

#include <string>
#include <string_view>

namespace talvik {

class ReportOutput {
 public:
  enum class Kind { kStandardOutput, kInPlace, kRegularFile };
  enum class Check { kOk, kBadArgument, kCannotMake };

  // Decides where `path` is written and whether it can be: a folder is a bad
  // argument; a missing folder, a folder that takes no new file, or a node
  // this process may not write, cannot be made. `error` says why in words.
  Check Prepare(const std::string& path, std::string& error);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

  // Writes the whole document; false with `error` in words when it could not.
  // A FIFO's open waits for its reader, as any writer of a FIFO does.
  bool Write(std::string_view contents, std::string& error) const;

 private:
  std::string path_;
  Kind kind_ = Kind::kRegularFile;
};

}  // namespace talvik
