#include "capture_files/capture_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

namespace talvik {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A recorded capture's output that could not be opened, in whole sentences.
std::string CannotCreateWords(const std::string& path, int error_number) {
  return "cannot create " + path + ": " + FileErrorWords(error_number);
}
std::string NoHeaderWords(const std::string& path) {
  return "cannot write " + path + ": the capture library could not make the file header";
}

}  // namespace

CaptureSink::~CaptureSink() { Close(); }

namespace {

// BASE and .EXT of `path`: the extension is the part after the last dot of
// the file name itself; a leading dot starts a hidden name, not an extension.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= name_start) return {path, std::string()};
  return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace

std::string CaptureSink::RotatedName(const std::string& path, std::uint64_t number, std::time_t start) {
  const auto [base, extension] = SplitExtension(path);
  std::tm local{};
  localtime_r(&start, &local);
  char middle[40];
  std::snprintf(middle, sizeof middle, "_%05llu_%04d%02d%02d%02d%02d%02d", static_cast<unsigned long long>(number),
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return base + middle + extension;
}

std::string CaptureSink::RotatedPattern(const std::string& path) {
  const auto [base, extension] = SplitExtension(path);
  return base + "_NNNNN_YYYYMMDDhhmmss" + extension;
}

std::string CaptureSink::RingListName(const std::string& path) { return path + ".ring"; }
std::string CaptureSink::RingLockName(const std::string& path) { return path + ".ring.lock"; }

bool CaptureSink::LockRing() {
  ring_lock_fd_ = open(RingLockName(options_.path).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (ring_lock_fd_ < 0) return true;  // a folder that takes no new file fails at the first file
  if (LockCaptureFile(ring_lock_fd_)) return true;
  close(ring_lock_fd_);
  ring_lock_fd_ = -1;
  return false;
}

bool CaptureSink::Open(pcap_t* capture, const SinkOptions& options) {
  Close();
  ResetRun(options);
  // Every file of the run gets the adapter's (or the recorded capture's)
  // link type, snapshot length and time-stamp precision, also once the
  // adapter is closed.
  const int snapshot =
      options_.snapshot_length ? static_cast<int>(*options_.snapshot_length) : pcap_snapshot(capture);
  dead_.reset(pcap_open_dead_with_tstamp_precision(pcap_datalink(capture), snapshot,
                                                   static_cast<u_int>(pcap_get_tstamp_precision(capture))));
  if (!dead_) {
    failure_ = SinkFailure::kOpen;
    return false;
  }
  writer_.SetFormat(options_.format, options_.notes);
  if (options_.standard_output) return OpenStandardOutput();
  if (options_.commit_by_rename) return OpenCommitted();
  return OpenFiles();
}

void CaptureSink::ResetRun(const SinkOptions& options) {
  options_ = options;
  failure_ = SinkFailure::kNone;
  open_error_number_ = 0;
  open_sentence_.clear();
  committed_.reset();
  current_path_.clear();
  made_.clear();
  file_number_ = 0;
  files_deleted_ = 0;
  files_deleted_for_reserve_ = 0;
  files_adopted_ = 0;
  frames_lost_ = 0;
  written_total_ = 0;
  written_at_reading_ = 0;
  space_.free_bytes = 0;
  space_.file_system_bytes = 0;
}

// Nothing is rotated, reserved, locked, truncated or removed on standard output.
bool CaptureSink::OpenStandardOutput() {
  options_.rotate_size_bytes.reset();
  options_.rotate_seconds.reset();
  options_.keep_files.reset();
  options_.min_free_bytes = 0;
  current_path_ = "standard output";
  writer_.Reset(current_path_);
  const bool recorded = options_.writing == BlockWriting::kWorker;
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    open_error_number_ = errno;
    if (recorded) open_sentence_ = CannotCreateWords(options_.path, open_error_number_);
    failure_ = SinkFailure::kOpen;
    return false;
  }
  if (!writer_.Open(dead_.get(), fd, current_path_, options_.writing)) {
    if (recorded) open_sentence_ = NoHeaderWords(options_.path);
    failure_ = writer_.reader_gone() ? SinkFailure::kReaderGone : SinkFailure::kOpen;
    return false;
  }
  made_.push_back({current_path_});
  return true;
}

// A live run's file or ring: the files the run before made go on counting
// for the ring, and the reserve is asked about before anything is created,
// so a refused run leaves nothing behind.
bool CaptureSink::OpenFiles() {
  if (rotating()) {
    if (!LockRing()) {
      failure_ = SinkFailure::kInUse;
      return false;
    }
    AdoptRingList();
  }
  // A reserve larger than the file system is refused before the ring's
  // list is touched; every other end writes it.
  const bool room = RoomForAFile();
  if (!room && failure_ == SinkFailure::kReserveTooLarge) return false;
  const bool opened = room && OpenNext();
  // The ring makes room only once the new file holds a frame (Write): a run
  // that never gets one (an adapter that is gone) costs the ring nothing.
  WriteRingList();
  return opened;
}

// Whether the reserve leaves room for a new file, older files of the ring
// deleted when that helps; false with the failure noted.
bool CaptureSink::RoomForAFile() {
  if (options_.min_free_bytes == 0) return true;
  space_directory_ = DirectoryOf(options_.path);
  if (!RefreshFreeSpace()) return true;  // no figure: the write error, if any, tells
  if (space_.file_system_bytes < options_.min_free_bytes) {
    failure_ = SinkFailure::kReserveTooLarge;
    return false;
  }
  if (!ReserveFits(kPcapFileHeaderBytes) && !MakeRoom(kPcapFileHeaderBytes)) {
    failure_ = SinkFailure::kReserve;
    return false;
  }
  return true;
}

// The free-space reserve guards the file system of a temporary file, which
// is looked at before anything is written; a device or pipe has none to
// guard. The block writer keeps it, block by block.
bool CaptureSink::OpenCommitted() {
  CommittedOutput& output = committed_.emplace();
  if (!output.Create(options_.path, open_sentence_)) {
    failure_ = SinkFailure::kOpen;
    return false;
  }
  current_path_ = output.final_path();
  const bool reserving = options_.min_free_bytes != 0 && output.write_path() != output.final_path();
  if (reserving) {
    const std::optional<FreeSpace> space = ReadFreeSpace(output.write_path());
    if (space && space->file_system_bytes < options_.min_free_bytes) {
      space_.file_system_bytes = space->file_system_bytes;
      failure_ = SinkFailure::kReserveTooLarge;
      output.Discard();
      return false;
    }
  }
  const int fd = output.OpenForWriting();
  if (fd < 0) {
    open_sentence_ = CannotCreateWords(options_.path, errno);
    failure_ = SinkFailure::kOpen;
    output.Discard();
    return false;
  }
  if (!writer_.Open(dead_.get(), fd, output.write_path(), options_.writing)) {
    open_sentence_ = NoHeaderWords(options_.path);
    failure_ = SinkFailure::kOpen;
    output.Discard();
    return false;
  }
  if (reserving) writer_.records().set_reserve(options_.min_free_bytes);
  return true;
}

bool CaptureSink::Commit(std::string& error) {
  if (!committed_) return true;
  return committed_->Commit(error);
}

std::vector<std::string> CaptureSink::stale_removed() const {
  return committed_ ? committed_->stale_removed() : std::vector<std::string>();
}

// A regular file is locked for as long as it is open, and only emptied once
// the lock is held: a second capture into the same file, or one while a
// filtering run writes its temporary file, is refused (kInUse) and leaves
// the other's frames alone.
int CaptureSink::OpenLocked(const std::string& path, bool fresh, dev_t& device, ino_t& inode) {
  // A filtering run writing its temporary file for this path will rename it
  // over the path: looked at before anything is made here.
  if (!fresh && !FindTemporaryFiles(path).in_use.empty()) {
    failure_ = SinkFailure::kInUse;
    return -1;
  }
  // Opened without truncation: the file is emptied only once this run holds
  // its lock, so a refused second run leaves the first one's frames alone.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL : 0), 0666);
  if (fd < 0) {
    open_error_number_ = errno;
    failure_ = SinkFailure::kOpen;
    return -1;
  }
  struct stat info {};
  const bool regular_file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  device = info.st_dev;
  inode = info.st_ino;
  if (regular_file) {
    if (!LockCaptureFile(fd)) {
      const int error_number = errno;
      close(fd);
      open_error_number_ = error_number;
      failure_ = error_number == EWOULDBLOCK ? SinkFailure::kInUse : SinkFailure::kOpen;
      return -1;
    }
    if (ftruncate(fd, 0) != 0) {
      open_error_number_ = errno;
      failure_ = SinkFailure::kOpen;
      close(fd);
      return -1;
    }
  }
  return fd;
}

// A rotated file is always a new one: a name that is taken (a restart within
// the same second, a clock set back, the user's own copy) is left alone and
// the next number tried.
bool CaptureSink::OpenNext() {
  constexpr int kNameTries = 100;
  file_started_ = Clock::now();
  const std::time_t start = std::time(nullptr);
  MadeFile made;
  for (int tries = 0;; ++tries) {
    ++file_number_;
    current_path_ = rotating() ? RotatedName(options_.path, file_number_, start) : options_.path;
    writer_.Reset(current_path_);
    const int fd = OpenLocked(current_path_, /*fresh=*/rotating(), made.device, made.inode);
    if (fd >= 0) {
      if (!writer_.Open(dead_.get(), fd, current_path_)) {
        failure_ = SinkFailure::kOpen;
        return false;
      }
      break;
    }
    const bool name_taken = failure_ == SinkFailure::kOpen && open_error_number_ == EEXIST;
    if (!name_taken || tries + 1 == kNameTries) return false;
    failure_ = SinkFailure::kNone;
    open_error_number_ = 0;
  }
  written_total_ += writer_.header_bytes();
  made.path = current_path_;
  made.number = file_number_;
  made.bytes = writer_.bytes_on_disk();
  made_.push_back(made);
  return true;
}

bool CaptureSink::RotationDue(std::uint64_t record_bytes, Clock::time_point now) const {
  if (options_.rotate_size_bytes && writer_.frames_written() != 0 &&
      writer_.bytes_written() + record_bytes > *options_.rotate_size_bytes) {
    return true;
  }
  return options_.rotate_seconds && now - file_started_ >= std::chrono::seconds(*options_.rotate_seconds);
}

void CaptureSink::SettleCurrent(bool closed) {
  if (made_.empty()) return;
  MadeFile& current = made_.back();
  current.bytes = closed ? writer_.bytes_written() : writer_.bytes_on_disk();
  current.frames = closed ? writer_.frames_written() : writer_.frames_on_disk();
  if (writer_.vanished()) {
    frames_lost_ += writer_.frames_written();
  } else if (!closed) {
    frames_lost_ += writer_.frames_written() - writer_.frames_on_disk();
  }
}

bool CaptureSink::Rotate() {
  if (!writer_.is_open() || failed()) return false;
  const bool closed = writer_.Close();
  SettleCurrent(closed);
  if (!closed) {
    failure_ = SinkFailure::kWrite;
    WriteRingList();
    return false;
  }
  // The next file first: when it cannot be made, the ring keeps every file
  // it has, the last good one included. The oldest goes with its first frame.
  const bool opened = OpenNext();
  WriteRingList();
  return opened;
}

void CaptureSink::TrimRing() {
  if (!options_.keep_files) return;
  while (older_files() != 0 && made_.size() > *options_.keep_files) DeleteOldest(DeleteReason::kKeepFiles);
}

bool CaptureSink::StillThere(const MadeFile& file, bool size_too) {
  struct stat info {};
  return lstat(file.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == file.device &&
         info.st_ino == file.inode && (!size_too || static_cast<std::uint64_t>(info.st_size) == file.bytes);
}

// Only a file this ring made is ever deleted, and only while the name still
// leads to it (someone may have moved it away and put another in its place).
// The file being written is never deleted.
void CaptureSink::DeleteOldest(DeleteReason reason) {
  if (older_files() == 0) return;
  const MadeFile oldest = made_.front();
  made_.erase(made_.begin());
  if (StillThere(oldest, oldest.adopted) && unlink(oldest.path.c_str()) == 0) {
    ++(reason == DeleteReason::kReserve ? files_deleted_for_reserve_ : files_deleted_);
  }
}

void CaptureSink::Write(const pcap_pkthdr& header, const std::uint8_t* frame) {
  if (failed() || !writer_.is_open()) return;
  const std::uint64_t record_bytes = writer_.RecordBytes(header);
  const bool reserving = options_.min_free_bytes != 0;
  // One reading of the clock a frame serves both.
  const Clock::time_point now = rotating() || reserving ? Clock::now() : Clock::time_point{};
  if (rotating() && RotationDue(record_bytes, now) && !Rotate()) return;
  if (reserving && !KeepReserve(record_bytes, now)) return;
  const bool first_frame = writer_.frames_written() == 0;
  writer_.Write(header, frame);
  written_total_ += record_bytes;
  if (first_frame && options_.keep_files && made_.size() > *options_.keep_files) {
    TrimRing();
    WriteRingList();
  }
}

// ---- the ring's list ------------------------------------------------------------

namespace {

constexpr const char* kRingListHeading = "talvik-capture ring 1";

std::string NameIn(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathBeside(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace

// One line a file, oldest first: number, device, inode, size, frames, name.
// A file is adopted only while it is exactly as the list says; anything else
// under a listed name is somebody else's now and never touched.
void CaptureSink::AdoptRingList() {
  std::FILE* list = std::fopen(RingListName(options_.path).c_str(), "re");
  if (list == nullptr) return;
  char line[4096];
  bool heading = false;
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!heading) {
      heading = text == kRingListHeading;
      if (!heading) break;
      continue;
    }
    unsigned long long number = 0, device = 0, inode = 0, bytes = 0, frames = 0;
    int name_at = 0;
    if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %llu %n", &number, &device, &inode, &bytes, &frames,
                    &name_at) != 5 ||
        name_at == 0 || static_cast<std::size_t>(name_at) >= text.size()) {
      continue;
    }
    const std::string name = text.substr(static_cast<std::size_t>(name_at));
    if (name.find('/') != std::string::npos) continue;
    if (number > file_number_) file_number_ = number;  // numbering goes on from the last
    MadeFile file;
    file.path = PathBeside(options_.path, name);
    file.number = number;
    file.device = static_cast<dev_t>(device);
    file.inode = static_cast<ino_t>(inode);
    file.bytes = bytes;
    file.frames = frames;
    file.adopted = true;
    if (StillThere(file, /*size_too=*/true)) {
      made_.push_back(file);
      ++files_adopted_;
    }
  }
  std::fclose(list);
}

// Written to a temporary file, synced and renamed over the list, so a crash
// leaves the old list or the new one, never a torn one.
void CaptureSink::WriteRingList() const {
  if (!rotating()) return;
  std::string text = std::string(kRingListHeading) + "\n";
  for (const MadeFile& file : made_) {
    const bool current = writer_.is_open() && &file == &made_.back();
    char fields[128];
    std::snprintf(fields, sizeof fields, "%llu %llu %llu %llu %llu ", static_cast<unsigned long long>(file.number),
                  static_cast<unsigned long long>(file.device), static_cast<unsigned long long>(file.inode),
                  static_cast<unsigned long long>(current ? writer_.bytes_on_disk() : file.bytes),
                  static_cast<unsigned long long>(current ? writer_.frames_on_disk() : file.frames));
    text += fields;
    text += NameIn(file.path);
    text += '\n';
  }
  const std::string list = RingListName(options_.path);
  std::string pattern = list + ".XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(pattern.c_str(), list.c_str()) != 0) unlink(pattern.c_str());
}

bool CaptureSink::RefreshFreeSpace() {
  const std::optional<FreeSpace> space = ReadFreeSpace(space_directory_);
  if (!space) return false;
  space_ = *space;
  // What is still in the stream buffer is not on the file system yet.
  written_at_reading_ = written_total_ - (writer_.bytes_written() - writer_.bytes_on_disk());
  next_space_check_ = Clock::now() + kSpaceCheckPeriod;
  return true;
}

bool CaptureSink::ReserveFits(std::uint64_t record_bytes) const {
  const std::uint64_t used_since = written_total_ - written_at_reading_;
  return space_.Leaves(used_since + record_bytes, options_.min_free_bytes);
}

// Whether a record of `record_bytes` fits above the reserve. The free space
// is read a few times a second, and in between counted down by what the run
// writes; near the limit it is read again before the run gives up.
bool CaptureSink::KeepReserve(std::uint64_t record_bytes, Clock::time_point now) {
  if (now >= next_space_check_ || !ReserveFits(record_bytes)) {
    if (!RefreshFreeSpace()) return true;  // no figure: the write error, if any, tells
  }
  if (ReserveFits(record_bytes) || MakeRoom(record_bytes)) return true;
  failure_ = SinkFailure::kReserve;
  return false;
}

bool CaptureSink::MakeRoom(std::uint64_t record_bytes) {
  if (!options_.keep_files || older_files() == 0) return false;
  // Deleting the older files of the ring helps only if they free enough.
  std::uint64_t older_bytes = 0;
  for (std::size_t i = 0; i < older_files(); ++i) {
    struct stat info {};
    if (StillThere(made_[i], made_[i].adopted) && stat(made_[i].path.c_str(), &info) == 0) {
      older_bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
  }
  const std::uint64_t used_since = written_total_ - written_at_reading_;
  const std::uint64_t needed = options_.min_free_bytes + record_bytes + used_since + space_.block_bytes;
  if (space_.free_bytes + older_bytes < needed) return false;
  const std::uint64_t deleted_before = files_deleted_for_reserve_;
  while (older_files() != 0 && !ReserveFits(record_bytes)) {
    DeleteOldest(DeleteReason::kReserve);
    RefreshFreeSpace();
  }
  if (files_deleted_for_reserve_ != deleted_before) WriteRingList();
  return ReserveFits(record_bytes);
}

bool CaptureSink::Flush() {
  if (failed()) return false;
  if (!writer_.Flush()) {
    failure_ = writer_.reader_gone() ? SinkFailure::kReaderGone : SinkFailure::kWrite;
    return false;
  }
  return true;
}

bool CaptureSink::CheckStillLinked() {
  if (!writer_.CheckStillLinked()) {
    if (failure_ == SinkFailure::kNone) {
      failure_ = writer_.reader_gone() ? SinkFailure::kReaderGone : SinkFailure::kVanished;
    }
    return false;
  }
  return true;
}

bool CaptureSink::Close() {
  const bool closed = CloseFile();
  // Released once the list tells how the run left its files.
  if (ring_lock_fd_ >= 0) close(ring_lock_fd_);
  ring_lock_fd_ = -1;
  return closed;
}

bool CaptureSink::CloseFile() {
  if (!writer_.is_open()) return !failed();
  // A ring file that never got a frame goes, and is never counted against
  // --keep-files: a run that ends before its first frame (an adapter gone at
  // start, again and again under a restarting service) leaves the ring as
  // it found it.
  if (rotating() && writer_.frames_written() == 0 && !failed() && StillThere(made_.back(), /*size_too=*/false)) {
    writer_.Discard();
    made_.pop_back();
    WriteRingList();
    current_path_ = RotatedPattern(options_.path);
    return true;
  }
  // A failed close cuts the file back to the last good flush.
  const bool closed = writer_.Close();
  SettleCurrent(closed);
  WriteRingList();
  if (!closed && failure_ == SinkFailure::kNone) {
    failure_ = writer_.vanished()      ? SinkFailure::kVanished
               : writer_.reader_gone() ? SinkFailure::kReaderGone
                                       : SinkFailure::kWrite;
  }
  return closed && failure_ == SinkFailure::kNone;
}

void CaptureSink::Discard() {
  if (committed_) {
    writer_.Discard();
    committed_->Discard();
    return;
  }
  if (!writer_.is_open()) return;
  writer_.Discard();
  if (!made_.empty()) made_.pop_back();
  WriteRingList();
}

SinkFailure CaptureSink::failure() const {
  if (failure_ != SinkFailure::kNone) return failure_;
  if (!writer_.failed()) return SinkFailure::kNone;
  if (writer_.vanished()) return SinkFailure::kVanished;
  if (writer_.reader_gone()) return SinkFailure::kReaderGone;
  return SinkFailure::kWrite;
}

std::string CaptureSink::error_text() const {
  if (!open_sentence_.empty()) return open_sentence_;
  switch (failure()) {
    case SinkFailure::kNone: return {};
    case SinkFailure::kReserve: return "the free space would fall below the reserve";
    case SinkFailure::kReserveTooLarge: return "the reserve is larger than the file system";
    case SinkFailure::kInUse: return "in use by another capture";
    case SinkFailure::kOpen:
      if (open_error_number_ != 0) return FileErrorWords(open_error_number_);
      [[fallthrough]];
    default: return writer_.error_text().empty() ? "the capture library could not write" : writer_.error_text();
  }
}

std::vector<SinkFile> CaptureSink::files() const {
  std::vector<SinkFile> files;
  for (const MadeFile& made : made_) {
    if (made.adopted) continue;
    if (streaming()) {
      files.push_back({made.path, writer_.is_open() ? writer_.bytes_written() : made.bytes,
                       writer_.is_open() ? writer_.frames_written() : made.frames});
      continue;
    }
    // A file deleted or replaced from outside is not there to tell of.
    if (!StillThere(made, /*size_too=*/false)) continue;
    const bool current = writer_.is_open() && &made == &made_.back();
    files.push_back({made.path, current ? writer_.bytes_written() : made.bytes,
                     current ? writer_.frames_written() : made.frames});
  }
  return files;
}

}  // namespace talvik
