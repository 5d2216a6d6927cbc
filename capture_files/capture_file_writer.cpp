#include "capture_files/capture_file_writer.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace talvik {

CaptureFileWriter::~CaptureFileWriter() { Close(); }

void CaptureFileWriter::Reset(const std::string& path) {
  Close();
  records_.reset();
  error_number_ = 0;
  regular_file_ = false;
  vanished_ = false;
  open_error_.clear();
  frames_written_ = 0;
  bytes_written_ = kPcapFileHeaderBytes;
  header_bytes_ = kPcapFileHeaderBytes;
  path_ = path;
}

bool CaptureFileWriter::Open(pcap_t* capture, int fd, const std::string& path, BlockWriting writing) {
  Reset(path);
  struct stat info {};
  regular_file_ = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  writing_ = writing;
  records_ = std::make_unique<CaptureRecordWriter>(fd, writing);
  open_ = true;
  if (!records_->Begin(capture, format_, notes_)) {
    // The library could not make the classic file header.
    open_error_ = pcap_geterr(capture);
    error_number_ = EIO;
    Discard();
    return false;
  }
  if (writing_ == BlockWriting::kWorker) return true;
  // The header goes to the file at once: a full file system shows here.
  if (!Flush()) {
    Discard();
    return false;
  }
  header_bytes_ = bytes_written_ = records_->octets_written();
  return true;
}

bool CaptureFileWriter::Flush() {
  if (!open_ || failed()) return false;
  return records_->Flush();
}

bool CaptureFileWriter::CheckStillLinked() {
  if (open_ && !regular_file_ && !failed()) {
    // A pipe whose reader has gone reports an error condition at once.
    pollfd pipe_end{records_->fd(), 0, 0};
    if (poll(&pipe_end, 1, 0) == 1 && (pipe_end.revents & POLLERR) != 0) NoteError(EPIPE);
    return !failed();
  }
  if (!open_ || !regular_file_ || vanished_) return !vanished_;
  struct stat info {};
  if (fstat(records_->fd(), &info) == 0 && info.st_nlink == 0) {
    vanished_ = true;
    NoteError(ENOENT);
  }
  return !vanished_;
}

bool CaptureFileWriter::Close() {
  if (!open_) return !failed();
  // A live run looks whether its file is still there; a recorded capture's
  // temporary file is looked for by its commit.
  if (writing_ == BlockWriting::kCaller) CheckStillLinked();
  bool flushed = Flush();
  if (flushed) {
    // Nothing is left to write after a good flush; a recorded capture also
    // takes the closing's own error.
    const bool closed = records_->Close();
    if (writing_ == BlockWriting::kWorker) flushed = closed;
  } else {
    // Cut off a partly written record; what could not be written is dropped.
    if (regular_file_) {
      // A failure here leaves the file as it is; the error is reported already.
      [[maybe_unused]] const int cut = ftruncate(records_->fd(), static_cast<off_t>(bytes_on_disk()));
    }
    records_->Abandon();
  }
  open_ = false;
  return flushed;
}

void CaptureFileWriter::Discard() {
  if (!open_) return;
  // Removed while the lock is still held, so no other run has opened it.
  if (regular_file_) std::remove(path_.c_str());
  records_->Abandon();
  open_ = false;
}

std::string CaptureFileWriter::error_text() const {
  if (!open_error_.empty()) return open_error_;
  if (vanished_) return "the file was deleted while the capture was writing it";
  if (error_number() == 0) return {};
  return FileErrorWords(error_number());
}

void CaptureFileWriter::NoteError(int error_number) {
  if (error_number_ == 0) error_number_ = error_number != 0 ? error_number : EIO;
}

}  // namespace talvik
