#include "capture/capture_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "capture/capture_file_writer.h"

namespace talvik {
namespace {

using Magic = std::array<std::uint8_t, 4>;

// The first four octets of the formats that are not plain microsecond pcap
// (0xA1B2C3D4), in both byte orders where the format has one.
constexpr Magic kNanoLittle{0x4D, 0x3C, 0xB2, 0xA1};
constexpr Magic kNanoBig{0xA1, 0xB2, 0x3C, 0x4D};
constexpr Magic kModifiedLittle{0x34, 0xCD, 0xB2, 0xA1};
constexpr Magic kModifiedBig{0xA1, 0xB2, 0xCD, 0x34};
constexpr Magic kPcapngBlock{0x0A, 0x0D, 0x0D, 0x0A};

constexpr std::uint64_t kRecordHeaderBytes = 16;
constexpr std::uint64_t kModifiedRecordHeaderBytes = 24;

// Big reads: a few system calls per megabyte instead of one per 4 KiB.
constexpr std::size_t kStreamBufferBytes = 1 << 20;

}  // namespace

// The descriptor behind the library's stream: first the octets looked at
// before, then the rest of the input; counts what it handed over.
struct CaptureFileReader::Source {
  int fd = -1;
  Magic peeked{};
  std::size_t peeked_length = 0;
  std::size_t peeked_served = 0;
  std::uint64_t handed_over = 0;
  bool ended = false;
  std::unique_ptr<char[]> buffer;  // the stream's buffer; freed after the stream
};

ssize_t CaptureFileReader::ReadSource(void* cookie, char* buffer, size_t size) {
  auto* source = static_cast<Source*>(cookie);
  if (source->peeked_served < source->peeked_length) {
    const std::size_t count = std::min(size, source->peeked_length - source->peeked_served);
    std::memcpy(buffer, source->peeked.data() + source->peeked_served, count);
    source->peeked_served += count;
    source->handed_over += count;
    return static_cast<ssize_t>(count);
  }
  ssize_t count = 0;
  do {
    count = read(source->fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count > 0) source->handed_over += static_cast<std::uint64_t>(count);
  if (count == 0) source->ended = true;
  return count;
}

// Only "where am I" is answered: the stream is read front to back.
int CaptureFileReader::SeekSource(void* cookie, off64_t* offset, int whence) {
  auto* source = static_cast<Source*>(cookie);
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = static_cast<off64_t>(source->handed_over);
  return 0;
}

int CaptureFileReader::CloseSource(void* cookie) {
  auto* source = static_cast<Source*>(cookie);
  const int result = close(source->fd);
  // The stream is done with its buffer once it closes its source.
  delete source;
  return result;
}

bool CaptureFileReader::Open(int fd) {
  auto source = std::make_unique<Source>();
  source->fd = fd;

  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);

  // The magic number tells resolution and record layout; read it here, since
  // a pipe cannot be rewound, and hand it to the library first.
  while (source->peeked_length < source->peeked.size()) {
    const ssize_t count = read(fd, source->peeked.data() + source->peeked_length,
                               source->peeked.size() - source->peeked_length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error_ = CaptureOpenError::kReadFailed;
      error_text_ = FileErrorWords(errno);
      close(fd);
      return false;
    }
    if (count == 0) break;
    source->peeked_length += static_cast<std::size_t>(count);
  }
  if (source->peeked_length == 0) {
    error_ = CaptureOpenError::kEmpty;
    error_text_ = "the file is empty";
    close(fd);
    return false;
  }
  const Magic& magic = source->peeked;
  const bool whole_magic = source->peeked_length == magic.size();
  if (whole_magic && (magic == kNanoLittle || magic == kNanoBig || magic == kPcapngBlock)) {
    precision_ = PCAP_TSTAMP_PRECISION_NANO;
  }
  if (whole_magic && (magic == kModifiedLittle || magic == kModifiedBig)) format_ = CaptureFileFormat::kPcapModified;
  if (whole_magic && magic == kPcapngBlock) format_ = CaptureFileFormat::kPcapng;

  std::FILE* stream = nullptr;
  Source* raw = nullptr;
  if (size_ != 0 && lseek(fd, 0, SEEK_SET) == 0) {
    // A file goes back to its start and is read the ordinary way, which
    // stdio does fastest.
    stream = fdopen(fd, "rb");
    if (stream != nullptr) {
      file_buffer_ = std::unique_ptr<char[]>(new char[kStreamBufferBytes]);
      setvbuf(stream, file_buffer_.get(), _IOFBF, kStreamBufferBytes);
    }
  } else {
    source->buffer = std::unique_ptr<char[]>(new char[kStreamBufferBytes]);
    char* const buffer = source->buffer.get();
    raw = source.get();
    const cookie_io_functions_t functions{ReadSource, nullptr, SeekSource, CloseSource};
    stream = fopencookie(raw, "rb", functions);
    if (stream != nullptr) {
      source.release();  // the stream owns it now
      setvbuf(stream, buffer, _IOFBF, kStreamBufferBytes);
    }
  }
  if (stream == nullptr) {
    error_ = CaptureOpenError::kReadFailed;
    error_text_ = std::strerror(errno);
    close(fd);
    return false;
  }

  char errbuf[PCAP_ERRBUF_SIZE] = "";
  reader_.reset(pcap_fopen_offline_with_tstamp_precision(stream, static_cast<u_int>(precision_), errbuf));
  if (!reader_) {
    const bool ended = raw != nullptr ? raw->ended : std::feof(stream) != 0;
    error_ = ended ? CaptureOpenError::kHeaderCut : CaptureOpenError::kNotCapture;
    error_text_ = errbuf;
    std::fclose(stream);
    return false;
  }
  stream_ = stream;
  return true;
}

std::uint64_t CaptureFileReader::record_header_bytes() const {
  return format_ == CaptureFileFormat::kPcapModified ? kModifiedRecordHeaderBytes : kRecordHeaderBytes;
}

std::uint64_t CaptureFileReader::position() const {
  if (stream_ == nullptr) return 0;
  const off64_t position = ftello64(stream_);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

bool CaptureFileReader::at_end() const { return stream_ != nullptr && std::feof(stream_) != 0; }

}  // namespace talvik
