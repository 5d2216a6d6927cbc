#include "capture/capture_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
  records_.reset();
  error_number_ = 0;
  in_use_ = false;
  vanished_ = false;
  device_ = 0;
  inode_ = 0;
  open_error_.clear();
  frames_written_ = 0;
  bytes_written_ = kPcapFileHeaderBytes;
  header_bytes_ = kPcapFileHeaderBytes;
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

bool CaptureFileWriter::Attach(pcap_t* capture, int fd) {
  records_ = std::make_unique<CaptureRecordWriter>(fd, BlockWriting::kCaller);
  open_ = true;
  if (!records_->Begin(capture, format_, notes_)) {
    // The library could not make the classic file header.
    open_error_ = pcap_geterr(capture);
    error_number_ = EIO;
    Discard();
    return false;
  }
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
  CheckStillLinked();
  const bool flushed = Flush();
  if (flushed) {
    records_->Close();  // nothing is left to write after a good flush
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
  if (in_use_) return "in use by another capture";
  if (vanished_) return "the file was deleted while the capture was writing it";
  if (error_number() == 0) return {};
  return FileErrorWords(error_number());
}

void CaptureFileWriter::NoteError(int error_number) {
  if (error_number_ == 0) error_number_ = error_number != 0 ? error_number : EIO;
}

}  // namespace talvik
