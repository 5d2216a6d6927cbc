#include "capture/capture_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace talvik {

TemporaryFiles FindTemporaryFiles(const std::string& path, const std::string& own) {
  constexpr std::string_view kSuffix = ".partial";
  constexpr std::size_t kUniqueLetters = 6;  // the XXXXXX of mkstemps
  TemporaryFiles found;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return found;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view candidate = entry->d_name;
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
      (flock(fd, LOCK_SH | LOCK_NB) != 0 ? found.in_use : found.stale).push_back(full);
    }
    close(fd);
  }
  closedir(directory);
  return found;
}

CaptureFileWriter::~CaptureFileWriter() { Close(); }

bool CaptureFileWriter::OpenStandardOutput(pcap_t* capture) {
  Reset("standard output");
  regular_file_ = false;
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    NoteError(errno);
    return false;
  }
  return Attach(capture, fd);
}

void CaptureFileWriter::Reset(const std::string& path) {
  Close();
  error_number_ = 0;
  in_use_ = false;
  vanished_ = false;
  device_ = 0;
  inode_ = 0;
  open_error_.clear();
  frames_written_ = 0;
  frames_on_disk_ = 0;
  bytes_written_ = kPcapFileHeaderBytes;
  header_bytes_ = kPcapFileHeaderBytes;
  bytes_on_disk_ = 0;
  path_ = path;
}

bool CaptureFileWriter::Open(pcap_t* capture, const std::string& path, bool fresh) {
  Reset(path);
  // A filtering run writing its temporary file for this path will rename it
  // over the path: looked at before anything is made here.
  if (!fresh && !FindTemporaryFiles(path).in_use.empty()) {
    in_use_ = true;
    NoteError(EWOULDBLOCK);
    return false;
  }
  // Opened without truncation: the file is emptied only once this run holds
  // its lock, so a refused second run leaves the first one's frames alone.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL : 0), 0666);
  if (fd < 0) {
    NoteError(errno);
    return false;
  }
  struct stat info {};
  regular_file_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  if (regular_file_) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error_number = errno;
      close(fd);
      in_use_ = error_number == EWOULDBLOCK;
      NoteError(error_number);
      return false;
    }
    if (ftruncate(fd, 0) != 0) {
      NoteError(errno);
      close(fd);
      return false;
    }
  }
  return Attach(capture, fd);
}

// Puts the dump stream with its buffer over `fd` and writes the header.
bool CaptureFileWriter::Attach(pcap_t* capture, int fd) {
  const std::string& path = path_;
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    NoteError(errno);
    close(fd);
    return false;
  }
  // A larger buffer than stdio's default: with the flush count off the file
  // is written in big pieces.
  buffer_ = std::make_unique<char[]>(kStreamBufferBytes);
  setvbuf(stream, buffer_.get(), _IOFBF, kStreamBufferBytes);

  if (format_ == CaptureOutputFormat::kPcapng) {
    const bool nanoseconds = pcap_get_tstamp_precision(capture) == PCAP_TSTAMP_PRECISION_NANO;
    units_per_second_ = nanoseconds ? 1000000000 : 1000000;
    const std::string header =
        PcapngSectionHeader(notes_) +
        PcapngInterfaceDescription(pcap_datalink(capture), static_cast<std::uint32_t>(pcap_snapshot(capture)),
                                   nanoseconds);
    stream_ = stream;
    header_bytes_ = bytes_written_ = header.size();
    if (std::fwrite(header.data(), 1, header.size(), stream) != header.size()) NoteError(errno);
  } else {
    pcap_dumper_t* dumper = pcap_dump_fopen(capture, stream);
    if (dumper == nullptr) {
      open_error_ = pcap_geterr(capture);
      error_number_ = EIO;
      if (regular_file_) std::remove(path.c_str());
      std::fclose(stream);
      buffer_.reset();
      return false;
    }
    dumper_.reset(dumper);
    stream_ = stream;
    header_bytes_ = kPcapFileHeaderBytes;
  }
  if (!Flush()) {
    Discard();
    return false;
  }
  return true;
}

void CaptureFileWriter::WritePacketBlock(const pcap_pkthdr& header, const std::uint8_t* frame) {
  const PcapngPacketFront front = PcapngPacketFront::Of(header, 0, units_per_second_);
  if (__fpending(stream_) + front.total_length > kStreamBufferBytes && !Flush()) return;
  static constexpr char kPadding[4] = {};
  std::fwrite(&front, sizeof front, 1, stream_);
  std::fwrite(frame, 1, header.caplen, stream_);
  std::fwrite(kPadding, 1, front.padding(), stream_);
  std::fwrite(&front.total_length, sizeof front.total_length, 1, stream_);
  ++frames_written_;
  bytes_written_ += front.total_length;
  if (ferror(stream_) != 0) NoteError(errno);
}

bool CaptureFileWriter::Flush() {
  if (stream_ == nullptr) return false;
  if (failed()) return false;
  // A write to a slow reader's pipe may wait; a stop signal arriving then
  // must not cut it short (the stream would count it as a failure and lose
  // its buffer). The signal is handled once the frames are out. As
  // pcap_dump_flush() does for classic pcap, the stream is flushed.
  sigset_t all;
  sigset_t before;
  if (!regular_file_) {
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
  }
  errno = 0;
  const bool flushed = std::fflush(stream_) == 0;
  const int error_number = errno;
  if (!regular_file_) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!flushed) {
    NoteError(error_number != 0 ? error_number : EIO);
    return false;
  }
  frames_on_disk_ = frames_written_;
  bytes_on_disk_ = bytes_written_;
  return true;
}

bool CaptureFileWriter::CheckStillLinked() {
  if (stream_ != nullptr && !regular_file_ && !failed()) {
    // A pipe whose reader has gone reports an error condition at once.
    pollfd pipe_end{fileno(stream_), 0, 0};
    if (poll(&pipe_end, 1, 0) == 1 && (pipe_end.revents & POLLERR) != 0) NoteError(EPIPE);
    return !failed();
  }
  if (stream_ == nullptr || !regular_file_ || vanished_) return !vanished_;
  struct stat info {};
  if (fstat(fileno(stream_), &info) == 0 && info.st_nlink == 0) {
    vanished_ = true;
    NoteError(ENOENT);
  }
  return !vanished_;
}

void CaptureFileWriter::CloseStream() {
  if (dumper_) {
    dumper_.reset();
  } else if (stream_ != nullptr) {
    std::fclose(stream_);
  }
  stream_ = nullptr;
  buffer_.reset();
}

bool CaptureFileWriter::Close() {
  if (stream_ == nullptr) return !failed();
  CheckStillLinked();
  const bool flushed = Flush();
  if (!flushed) {
    // Drop what could not be written and cut off a partly written record.
    __fpurge(stream_);
    if (regular_file_) {
      // A failure here leaves the file as it is; the error is reported already.
      [[maybe_unused]] const int cut = ftruncate(fileno(stream_), static_cast<off_t>(bytes_on_disk_));
    }
  }
  CloseStream();  // fclose: nothing is left in the buffer after a good flush
  return flushed;
}

void CaptureFileWriter::Discard() {
  if (stream_ == nullptr) return;
  __fpurge(stream_);
  // Removed while the lock is still held, so no other run has opened it.
  if (regular_file_) std::remove(path_.c_str());
  CloseStream();
}

std::string CaptureFileWriter::error_text() const {
  if (!open_error_.empty()) return open_error_;
  if (in_use_) return "in use by another capture";
  if (vanished_) return "the file was deleted while the capture was writing it";
  if (error_number_ == 0) return {};
  return FileErrorWords(error_number_);
}

void CaptureFileWriter::NoteError(int error_number) {
  if (error_number_ == 0) error_number_ = error_number != 0 ? error_number : EIO;
}

}  // namespace talvik
