// Where kept frames go: one capture file, a series of files started by size
// or time and optionally kept as a ring, one file made under a temporary
// name and committed by rename, or standard output. The sink owns the lock
// on each file, the names, the rotation, the ring, the free-space reserve
// and the reporting of what went wrong; the window, live runs of
// talvik-capture and its --read all write through it and its block writer.
#pragma once

#include <pcap/pcap.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_files/capture_file_writer.h"
#include "capture_files/committed_output.h"
#include "capture_files/file_lock.h"
#include "capture_files/free_space.h"
#include "capture_files/pcap_handles.h"

namespace talvik {

struct SinkOptions {
  std::string path = "log.pcap";
  bool standard_output = false;  // write to standard output instead of `path`
  // Start a new file before the current one would pass this many octets.
  std::optional<std::uint64_t> rotate_size_bytes;
  // Start a new file once the current one is this old (looked at per frame).
  std::optional<std::uint64_t> rotate_seconds;
  // Keep at most this many files of the ring (this run's and those adopted
  // from the run before); the oldest goes first.
  std::optional<std::uint64_t> keep_files;
  // Stop writing before the file system's free space falls below this; 0: no reserve.
  std::uint64_t min_free_bytes = 0;
  // The snapshot length of every file, when not the capture's (an output of
  // several recorded inputs: the largest of theirs).
  std::optional<std::uint32_t> snapshot_length;
  // The layout of every file; pcapng with these notes in its Section Header.
  CaptureOutputFormat format = CaptureOutputFormat::kPcap;
  CaptureOutputNotes notes;
  // One file made as PATH.XXXXXX.partial beside `path`, locked, and renamed
  // over it by Commit(); a device or pipe under `path` is written directly.
  // A run that fails or is stopped early leaves no file that passes for
  // complete (filtering a recorded capture).
  bool commit_by_rename = false;
  // Who writes the blocks: the run's own thread (a live run), or a worker
  // (a recorded capture, whose loop writes to records(); the reserve is
  // then kept by the block writer, block by block).
  BlockWriting writing = BlockWriting::kCaller;
};

// What stopped the sink, when something did.
enum class SinkFailure {
  kNone,
  kInUse,             // another capture holds the file
  kOpen,              // the file (at a rotation: the next file) could not be created
  kWrite,             // writing or flushing failed
  kVanished,          // the file was deleted under the run
  kReserve,           // the free-space reserve would be crossed
  kReserveTooLarge,   // the reserve is larger than the whole file system
  kReaderGone,        // the reader of standard output closed the pipe
};

struct SinkFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
};

class CaptureSink {
 public:
  using Clock = std::chrono::steady_clock;

  CaptureSink() = default;
  ~CaptureSink();  // closes whatever is open
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // Opens the first file (or standard output) for frames of `capture`'s
  // link type, snapshot length and time-stamp precision. Nothing is left
  // behind when it fails.
  bool Open(pcap_t* capture, const SinkOptions& options);

  // Starts the next file first when one is due, and keeps the reserve;
  // a failure shows in failed().
  void Write(const pcap_pkthdr& header, const std::uint8_t* frame);
  bool Flush();
  // See CaptureFileWriter::CheckStillLinked.
  bool CheckStillLinked();
  // Flushes and closes the current file; false when it could not be written.
  bool Close();
  // Closes and removes the current file (a run that fails to start); with
  // commit_by_rename, the temporary file, also once closed.
  void Discard();
  // commit_by_rename: gives the closed file its final permissions and
  // renames it over the path; false with `error`, a whole sentence, when
  // that cannot be done (nothing is left then).
  bool Commit(std::string& error);
  // commit_by_rename: temporary files of the path that no run held any more
  // (left by a run killed with SIGKILL), removed by Open().
  std::vector<std::string> stale_removed() const;
  // The block writer of the file, for a recorded capture's loop.
  CaptureRecordWriter& records() { return writer_.records(); }

  bool is_open() const { return writer_.is_open(); }
  bool failed() const { return failure_ != SinkFailure::kNone || writer_.failed(); }
  SinkFailure failure() const;
  // Another capture holds the file, or (rotating) another run the ring.
  bool in_use() const { return failure_ == SinkFailure::kInUse; }
  bool vanished() const { return writer_.vanished(); }
  bool streaming() const { return options_.standard_output; }
  // Why it failed, in plain words; empty otherwise. When a recorded
  // capture's output could not be opened: the whole sentence, naming it.
  std::string error_text() const;

  // The file being written, or the last one ("standard output" when
  // streaming); a ring whose last file got no frame: its name pattern.
  const std::string& current_path() const { return current_path_.empty() ? options_.path : current_path_; }
  std::uint64_t current_bytes() const { return writer_.bytes_written(); }
  // Frames of the current file handed to the file system by the last good flush.
  std::uint64_t frames_on_disk() const { return writer_.frames_on_disk(); }
  std::uint64_t frames_written() const { return writer_.frames_written(); }
  // The files this run wrote that are still there under their names,
  // oldest first, the current one last.
  std::vector<SinkFile> files() const;
  // Files deleted to keep --keep-files, and to keep the free-space reserve.
  std::uint64_t files_deleted() const { return files_deleted_; }
  std::uint64_t files_deleted_for_reserve() const { return files_deleted_for_reserve_; }
  // Files of the run before, taken over from the ring's list at Open().
  std::uint64_t files_adopted() const { return files_adopted_; }
  // Frames handed to Write() that never reached a file: lost in the buffer
  // after an error, or with a file deleted under the run.
  std::uint64_t frames_lost() const { return frames_lost_; }
  // Octets the run has written, headers included, over all its files.
  std::uint64_t bytes_written_total() const { return written_total_; }

  // The figures of the reserve when it stopped the run or refused to start.
  std::uint64_t reserve_bytes() const { return options_.min_free_bytes; }
  std::uint64_t free_bytes_seen() const { return space_.free_bytes; }
  std::uint64_t file_system_bytes() const { return space_.file_system_bytes; }

  // The name of the file with this number (from 1) started at `start`:
  // BASE_NNNNN_YYYYMMDDhhmmss.EXT, local time, where BASE.EXT is `path`.
  static std::string RotatedName(const std::string& path, std::uint64_t number, std::time_t start);
  // How a ring's files are named, for words: BASE_NNNNN_YYYYMMDDhhmmss.EXT.
  static std::string RotatedPattern(const std::string& path);
 private:
  // The list of the files a rotating run made, beside them: PATH.ring; and
  // the file whose lock a rotating run holds, so that no second run adopts
  // (and deletes) the files of a ring still running: PATH.ring.lock.
  static std::string RingListName(const std::string& path);
  static std::string RingLockName(const std::string& path);

  // How often the free space is asked for while nothing suggests it is short.
  static constexpr auto kSpaceCheckPeriod = std::chrono::milliseconds(250);

  // Whether a frame of `record_bytes` octets (record header included) goes
  // into a new file.
  bool RotationDue(std::uint64_t record_bytes, Clock::time_point now) const;
  // Closes the current file and starts the next; in a ring, then deletes
  // the oldest files so that no more than allowed are left. When the next
  // file cannot be made nothing is deleted.
  bool Rotate();
  bool OpenNext();
  // Open() for commit_by_rename.
  bool OpenCommitted();
  // The parts of Open(): every figure of the run before forgotten; standard
  // output; a live run's file or ring.
  void ResetRun(const SinkOptions& options);
  bool OpenStandardOutput();
  bool OpenFiles();
  bool RoomForAFile();
  // Makes (`fresh`: only a new file) or empties the file at `path` once its
  // lock is held; -1 with the failure noted, or EEXIST for a taken name.
  int OpenLocked(const std::string& path, bool fresh, dev_t& device, ino_t& inode);
  bool CloseFile();
  bool KeepReserve(std::uint64_t record_bytes, Clock::time_point now);
  // Deletes older files of the ring while that is needed and helps; true
  // when the next `record_bytes` then fit above the reserve.
  bool MakeRoom(std::uint64_t record_bytes);
  bool ReserveFits(std::uint64_t record_bytes) const;
  bool RefreshFreeSpace();
  enum class DeleteReason { kKeepFiles, kReserve };
  void DeleteOldest(DeleteReason reason);
  void TrimRing();
  // Ends the current file's entry (size and frames as on disk) and counts
  // what the file system did not get.
  void SettleCurrent(bool closed);
  bool LockRing();
  void AdoptRingList();
  void WriteRingList() const;
  bool rotating() const { return options_.rotate_size_bytes || options_.rotate_seconds; }
  // Files of the ring that are not being written, oldest first.
  std::size_t older_files() const { return made_.size() - (writer_.is_open() ? 1 : 0); }

  struct MadeFile {
    std::string path;
    std::uint64_t number = 0;
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool adopted = false;  // made by the run before
  };
  // Whether `path` still leads to this file with this size (an adopted file
  // must be exactly as its run left it).
  static bool StillThere(const MadeFile& file, bool size_too);

  SinkOptions options_;
  PcapHandle dead_;  // link type and snapshot length for every file of the run
  CaptureFileWriter writer_;
  SinkFailure failure_ = SinkFailure::kNone;
  int open_error_number_ = 0;  // why the file could not be made or locked
  std::string open_sentence_;  // a recorded capture's: why its output could not be opened
  std::optional<CommittedOutput> committed_;  // commit_by_rename
  std::string current_path_;   // the file being written or tried, or the last one
  std::vector<MadeFile> made_;  // files of this run still on disk, oldest first
  std::uint64_t file_number_ = 0;
  std::uint64_t files_deleted_ = 0;
  std::uint64_t files_deleted_for_reserve_ = 0;
  std::uint64_t files_adopted_ = 0;
  std::uint64_t frames_lost_ = 0;
  int ring_lock_fd_ = -1;
  Clock::time_point file_started_{};

  std::string space_directory_;
  FreeSpace space_;
  // Octets written by the run at the last free-space reading, counted
  // against it until the next reading.
  std::uint64_t written_total_ = 0;
  std::uint64_t written_at_reading_ = 0;
  Clock::time_point next_space_check_{};
};

}  // namespace talvik
