#include "capture/capture_sink.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace talvik {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

CaptureSink::~CaptureSink() { Close(); }

std::string CaptureSink::RotatedName(const std::string& path, std::uint64_t number, std::time_t start) {
  // The extension is the part after the last dot of the file name itself.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot starts a hidden name, not an extension.
  const bool has_extension = dot != std::string::npos && dot > name_start;
  const std::string base = has_extension ? path.substr(0, dot) : path;
  const std::string extension = has_extension ? path.substr(dot) : std::string();
  std::tm local{};
  localtime_r(&start, &local);
  char middle[40];
  std::snprintf(middle, sizeof middle, "_%05llu_%04d%02d%02d%02d%02d%02d", static_cast<unsigned long long>(number),
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return base + middle + extension;
}

bool CaptureSink::Open(pcap_t* capture, const SinkOptions& options) {
  Close();
  options_ = options;
  failure_ = SinkFailure::kNone;
  made_.clear();
  file_number_ = 0;
  files_deleted_ = 0;
  written_total_ = 0;
  written_at_reading_ = 0;
  free_bytes_ = 0;
  file_system_bytes_ = 0;
  // Every file of the run gets the adapter's link type and snapshot length,
  // also once the adapter is closed.
  dead_.reset(pcap_open_dead(pcap_datalink(capture), pcap_snapshot(capture)));
  if (!dead_) {
    failure_ = SinkFailure::kOpen;
    return false;
  }
  writer_.SetFormat(options_.format, options_.notes);
  if (options_.standard_output) {
    options_.rotate_size_bytes.reset();
    options_.rotate_seconds.reset();
    options_.keep_files.reset();
    options_.min_free_bytes = 0;
    if (!writer_.OpenStandardOutput(dead_.get())) {
      failure_ = writer_.reader_gone() ? SinkFailure::kReaderGone : SinkFailure::kOpen;
      return false;
    }
    made_.push_back({writer_.path()});
    return true;
  }
  if (options_.min_free_bytes != 0) {
    space_directory_ = DirectoryOf(options_.path);
    // Asked before anything is created, so a refused run leaves nothing behind.
    if (ReadFreeSpace()) {
      if (file_system_bytes_ < options_.min_free_bytes) {
        failure_ = SinkFailure::kReserveTooLarge;
        return false;
      }
      if (free_bytes_ < options_.min_free_bytes + kPcapFileHeaderBytes) {
        failure_ = SinkFailure::kReserve;
        return false;
      }
    }
  }
  return OpenNext();
}

bool CaptureSink::OpenNext() {
  ++file_number_;
  const std::string path =
      rotating() ? RotatedName(options_.path, file_number_, std::time(nullptr)) : options_.path;
  file_started_ = Clock::now();
  if (!writer_.Open(dead_.get(), path)) {
    failure_ = writer_.in_use() ? SinkFailure::kInUse : SinkFailure::kOpen;
    return false;
  }
  written_total_ += writer_.header_bytes();
  MadeFile made;
  made.path = path;
  made.device = writer_.device();
  made.inode = writer_.inode();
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

bool CaptureSink::Rotate() {
  if (!writer_.is_open() || failed()) return false;
  const bool closed = writer_.Close();
  made_.back().bytes = closed ? writer_.bytes_written() : writer_.bytes_on_disk();
  made_.back().frames = closed ? writer_.frames_written() : writer_.frames_on_disk();
  if (!closed) {
    failure_ = SinkFailure::kWrite;
    return false;
  }
  // The oldest goes before the next one is made, so that never more than
  // keep_files files of the run exist at once.
  if (options_.keep_files) {
    while (!made_.empty() && made_.size() >= *options_.keep_files) DeleteOldest();
  }
  return OpenNext();
}

// Only a file this run made is ever deleted, and only while the name still
// leads to it (someone may have moved it away and put another in its place).
bool CaptureSink::DeleteOldest() {
  if (made_.empty() || (writer_.is_open() && made_.size() < 2)) return false;
  const MadeFile oldest = made_.front();
  made_.erase(made_.begin());
  struct stat info {};
  if (lstat(oldest.path.c_str(), &info) == 0 && info.st_dev == oldest.device && info.st_ino == oldest.inode) {
    if (unlink(oldest.path.c_str()) == 0) ++files_deleted_;
  }
  return true;
}

void CaptureSink::Write(const pcap_pkthdr& header, const std::uint8_t* frame) {
  if (failed() || !writer_.is_open()) return;
  const std::uint64_t record_bytes = writer_.RecordBytes(header);
  const bool reserving = options_.min_free_bytes != 0;
  // One reading of the clock a frame serves both.
  const Clock::time_point now = rotating() || reserving ? Clock::now() : Clock::time_point{};
  if (rotating() && RotationDue(record_bytes, now) && !Rotate()) return;
  if (reserving && !KeepReserve(record_bytes, now)) return;
  writer_.Write(header, frame);
  written_total_ += record_bytes;
}

bool CaptureSink::ReadFreeSpace() {
  struct statvfs info {};
  if (statvfs(space_directory_.c_str(), &info) != 0) return false;
  free_bytes_ = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  file_system_bytes_ = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  block_bytes_ = info.f_bsize;
  // What is still in the stream buffer is not on the file system yet.
  written_at_reading_ = written_total_ - (writer_.bytes_written() - writer_.bytes_on_disk());
  next_space_check_ = Clock::now() + kSpaceCheckPeriod;
  return true;
}

// Whether a record of `record_bytes` fits above the reserve. The free space
// is read a few times a second, and in between counted down by what the run
// writes; near the limit it is read again before the run gives up.
bool CaptureSink::KeepReserve(std::uint64_t record_bytes, Clock::time_point now) {
  auto fits = [&] {
    const std::uint64_t used_since = written_total_ - written_at_reading_;
    // One block to spare: the file system hands out whole blocks.
    const std::uint64_t wanted = used_since + record_bytes + block_bytes_;
    return free_bytes_ >= wanted && free_bytes_ - wanted >= options_.min_free_bytes;
  };
  if (now >= next_space_check_ || !fits()) {
    if (!ReadFreeSpace()) return true;  // no figure: the write error, if any, tells
  }
  if (fits()) return true;
  if (options_.keep_files && made_.size() > 1) {
    // Deleting the older files of the ring helps only if they free enough.
    std::uint64_t older_bytes = 0;
    for (std::size_t i = 0; i + 1 < made_.size(); ++i) {
      struct stat info {};
      if (stat(made_[i].path.c_str(), &info) == 0) older_bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
    const std::uint64_t used_since = written_total_ - written_at_reading_;
    const std::uint64_t needed = options_.min_free_bytes + record_bytes + used_since + block_bytes_;
    if (free_bytes_ + older_bytes >= needed) {
      while (made_.size() > 1 && !fits()) {
        DeleteOldest();
        ReadFreeSpace();
      }
      if (fits()) return true;
    }
  }
  failure_ = SinkFailure::kReserve;
  return false;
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
    if (failure_ == SinkFailure::kNone) failure_ = SinkFailure::kVanished;
    return false;
  }
  return true;
}

bool CaptureSink::Close() {
  if (!writer_.is_open()) return !failed();
  const bool closed = writer_.Close();
  if (!made_.empty()) {
    made_.back().bytes = writer_.bytes_written();
    made_.back().frames = writer_.frames_written();
    if (!closed) {
      // Cut back to the last good flush.
      made_.back().bytes = writer_.bytes_on_disk();
      made_.back().frames = writer_.frames_on_disk();
    }
  }
  if (!closed && failure_ == SinkFailure::kNone) {
    failure_ = writer_.vanished()      ? SinkFailure::kVanished
               : writer_.reader_gone() ? SinkFailure::kReaderGone
                                       : SinkFailure::kWrite;
  }
  return closed && failure_ == SinkFailure::kNone;
}

void CaptureSink::Discard() {
  if (!writer_.is_open()) return;
  writer_.Discard();
  if (!made_.empty()) made_.pop_back();
}

SinkFailure CaptureSink::failure() const {
  if (failure_ != SinkFailure::kNone) return failure_;
  if (!writer_.failed()) return SinkFailure::kNone;
  if (writer_.vanished()) return SinkFailure::kVanished;
  if (writer_.reader_gone()) return SinkFailure::kReaderGone;
  return SinkFailure::kWrite;
}

std::string CaptureSink::error_text() const {
  switch (failure()) {
    case SinkFailure::kNone: return {};
    case SinkFailure::kReserve: return "the free space would fall below the reserve";
    case SinkFailure::kReserveTooLarge: return "the reserve is larger than the file system";
    default: return writer_.error_text().empty() ? "the capture library could not write" : writer_.error_text();
  }
}

std::vector<SinkFile> CaptureSink::files() const {
  std::vector<SinkFile> files;
  for (const MadeFile& made : made_) files.push_back({made.path, made.bytes, made.frames});
  if (writer_.is_open() && !files.empty()) {
    files.back().bytes = writer_.bytes_written();
    files.back().frames = writer_.frames_written();
  }
  return files;
}

}  // namespace talvik
