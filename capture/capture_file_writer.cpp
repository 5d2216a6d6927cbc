#include "capture/capture_file_writer.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace talvik {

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
  bytes_on_disk_ = 0;
  path_ = path;
}

bool CaptureFileWriter::Open(pcap_t* capture, const std::string& path) {
  Reset(path);
  // Opened without truncation: the file is emptied only once this run holds
  // its lock, so a refused second run leaves the first one's frames alone.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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
  if (!Flush()) {
    Discard();
    return false;
  }
  return true;
}

bool CaptureFileWriter::Flush() {
  if (!dumper_) return false;
  if (failed()) return false;
  if (pcap_dump_flush(dumper_.get()) != 0) {
    NoteError(errno != 0 ? errno : EIO);
    return false;
  }
  frames_on_disk_ = frames_written_;
  bytes_on_disk_ = bytes_written_;
  return true;
}

bool CaptureFileWriter::CheckStillLinked() {
  if (!dumper_ || !regular_file_ || vanished_) return !vanished_;
  struct stat info {};
  if (fstat(fileno(stream_), &info) == 0 && info.st_nlink == 0) {
    vanished_ = true;
    NoteError(ENOENT);
  }
  return !vanished_;
}

bool CaptureFileWriter::Close() {
  if (!dumper_) return !failed();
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
  dumper_.reset();  // fclose: nothing is left in the buffer after a good flush
  stream_ = nullptr;
  buffer_.reset();
  return flushed;
}

void CaptureFileWriter::Discard() {
  if (!dumper_) return;
  __fpurge(stream_);
  // Removed while the lock is still held, so no other run has opened it.
  if (regular_file_) std::remove(path_.c_str());
  dumper_.reset();
  stream_ = nullptr;
  buffer_.reset();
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
