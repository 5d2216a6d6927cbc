#include "capture/capture_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/file_error_words.h"
#include "capture/link_layer.h"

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

// The classic file header, as this machine's byte order reads it.
struct FileHeader {
  std::uint32_t magic;
  std::uint16_t version_major;
  std::uint16_t version_minor;
  std::int32_t thiszone;
  std::uint32_t sigfigs;
  std::uint32_t snaplen;
  std::uint32_t linktype;
};
static_assert(sizeof(FileHeader) == kPcapFileHeaderBytes);

constexpr std::uint32_t kMicroMagic = 0xA1B2C3D4;
constexpr std::uint32_t kNanoMagic = 0xA1B23C4D;

// The longest record the library accepts for the link types read here, and
// the snapshot length it assumes for a file that gives none (or a silly one).
constexpr std::uint32_t kLongestRecord = 262144;

// The DLT_ value the library gives a file's link type (LINKTYPE_ value, no
// extension bits), for the layers the classifier may read; LinkLayerOf()
// has the last word.
std::optional<int> DirectLinkType(std::uint32_t linktype) {
  switch (linktype) {
    case 1: return DLT_EN10MB;
    case 113: return DLT_LINUX_SLL;
    case 276: return DLT_LINUX_SLL2;
    case 101: return DLT_RAW;
    case 228: return DLT_IPV4;
    default: return std::nullopt;
  }
}

// Big reads: a few system calls per megabyte instead of one per 4 KiB.
constexpr std::size_t kReadBufferBytes = 1 << 20;
// The direct reader's blocks: room for the unread tail of the block before
// (less than one record), then a big read placed where its file offset sits
// within a page. Four of them let the worker read ahead while records are
// handed over.
constexpr std::size_t kCarryBytes =
    (kLongestRecord + kPcapRecordHeaderBytes + IoBlock::kPageBytes - 1) / IoBlock::kPageBytes *
    IoBlock::kPageBytes;
constexpr std::size_t kReadBlocks = 4;

std::string Words(const char* text, std::uint64_t first, std::uint64_t second) {
  char line[160];
  std::snprintf(line, sizeof line, text, static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return line;
}

}  // namespace

// The descriptor behind the library's stream: first the octets looked at
// before, then the rest of the input; counts what it handed over.
struct CaptureFileReader::Source {
  const CaptureFileReader* reader = nullptr;
  int fd = -1;
  std::array<std::uint8_t, kPcapFileHeaderBytes> peeked{};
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
  const ssize_t count = source->reader->ReadInput(source->fd, buffer, size);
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

CaptureFileReader::~CaptureFileReader() {
  read_ahead_.reset();  // its reads use fd_
  if (fd_ >= 0) close(fd_);
}

bool CaptureFileReader::Open(int fd, CaptureReadPath path) {
  fd_ = fd;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);

  // The file header tells resolution, record layout and link type; read it
  // here, since a pipe cannot be rewound.
  while (peeked_length_ < peeked_.size()) {
    const ssize_t count = ReadInput(fd, peeked_.data() + peeked_length_, peeked_.size() - peeked_length_);
    if (count < 0) {
      error_ = CaptureOpenError::kReadFailed;
      error_text_ = FileErrorWords(errno);
      return false;
    }
    if (count == 0) break;
    peeked_length_ += static_cast<std::size_t>(count);
  }
  if (peeked_length_ == 0) {
    error_ = CaptureOpenError::kEmpty;
    error_text_ = "the file is empty";
    return false;
  }
  Magic magic{};
  std::copy_n(peeked_.begin(), magic.size(), magic.begin());
  const bool whole_magic = peeked_length_ >= magic.size();
  if (whole_magic && (magic == kNanoLittle || magic == kNanoBig || magic == kPcapngBlock)) {
    precision_ = PCAP_TSTAMP_PRECISION_NANO;
  }
  if (whole_magic && (magic == kModifiedLittle || magic == kModifiedBig)) format_ = CaptureFileFormat::kPcapModified;
  if (whole_magic && magic == kPcapngBlock) format_ = CaptureFileFormat::kPcapng;

  if (path == CaptureReadPath::kDirect && OpenDirect()) return true;

  auto source = std::make_unique<Source>();
  source->reader = this;
  source->fd = fd;
  source->peeked = peeked_;
  source->peeked_length = peeked_length_;
  return OpenLibrary(std::move(source));
}

// Takes the layout that is read here; false (nothing changed) for any other.
bool CaptureFileReader::OpenDirect() {
  if (peeked_length_ != kPcapFileHeaderBytes) return false;
  FileHeader file;
  std::memcpy(&file, peeked_.data(), sizeof file);
  if ((file.magic != kMicroMagic && file.magic != kNanoMagic) || file.version_major != 2 ||
      file.version_minor != 4) {
    return false;
  }
  const std::optional<int> link_type = DirectLinkType(file.linktype);
  if (!link_type || !LinkLayerOf(*link_type)) return false;
  // The library's reading of a missing or impossible snapshot length.
  const std::uint32_t snapshot =
      file.snaplen == 0 || file.snaplen > static_cast<std::uint32_t>(INT_MAX) ? kLongestRecord : file.snaplen;
  if (snapshot > kLongestRecord) return false;

  handle_.reset(pcap_open_dead_with_tstamp_precision(*link_type, static_cast<int>(snapshot),
                                                     static_cast<u_int>(precision_)));
  if (!handle_) return false;
  snapshot_ = snapshot;
  // A small file is read in reads its own size, into two blocks (the one
  // handed over and the next); the rest come with the read-ahead, which only
  // a file larger than one read has. Memory that is never touched still
  // costs its allocation, which a fuzzer pays on every input.
  // The unread tail of a small file is never longer than the file.
  read_bytes_ = kReadBufferBytes;
  carry_bytes_ = kCarryBytes;
  if (size_ != 0) {
    auto pages_for = [](std::uint64_t bytes, std::size_t most) {
      const std::uint64_t pages = (std::min<std::uint64_t>(bytes, most) + IoBlock::kPageBytes - 1) / IoBlock::kPageBytes;
      return static_cast<std::size_t>(std::max<std::uint64_t>(pages, 1)) * IoBlock::kPageBytes;
    };
    read_bytes_ = pages_for(size_, kReadBufferBytes);
    carry_bytes_ = pages_for(size_, kCarryBytes);
  }
  AddReadBlocks(2);
  end_offset_ = kPcapFileHeaderBytes;
  read_offset_ = kPcapFileHeaderBytes;
  direct_ = true;
  return true;
}

bool CaptureFileReader::OpenLibrary(std::unique_ptr<Source> source) {
  std::FILE* stream = nullptr;
  Source* raw = nullptr;
  if (size_ != 0 && lseek(fd_, 0, SEEK_SET) == 0) {
    // A file goes back to its start and is read the ordinary way, which
    // stdio does fastest.
    stream = fdopen(fd_, "rb");
    if (stream != nullptr) {
      // No bigger than the file.
      const auto buffer_bytes = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(size_, IoBlock::kPageBytes, kReadBufferBytes));
      file_buffer_ = std::unique_ptr<char[]>(new char[buffer_bytes]);
      setvbuf(stream, file_buffer_.get(), _IOFBF, buffer_bytes);
    }
  } else {
    source->buffer = std::unique_ptr<char[]>(new char[kReadBufferBytes]);
    char* const buffer = source->buffer.get();
    raw = source.get();
    const cookie_io_functions_t functions{ReadSource, nullptr, SeekSource, CloseSource};
    stream = fopencookie(raw, "rb", functions);
    if (stream != nullptr) {
      source.release();  // the stream owns it now
      setvbuf(stream, buffer, _IOFBF, kReadBufferBytes);
    }
  }
  if (stream == nullptr) {
    error_ = CaptureOpenError::kReadFailed;
    error_text_ = std::strerror(errno);
    return false;
  }
  fd_ = -1;  // the stream closes it

  char errbuf[PCAP_ERRBUF_SIZE] = "";
  handle_.reset(pcap_fopen_offline_with_tstamp_precision(stream, static_cast<u_int>(precision_), errbuf));
  if (!handle_) {
    const bool ended = raw != nullptr ? raw->ended : std::feof(stream) != 0;
    error_ = ended ? CaptureOpenError::kHeaderCut : CaptureOpenError::kNotCapture;
    error_text_ = errbuf;
    std::fclose(stream);
    return false;
  }
  stream_ = stream;
  source_ = raw;
  return true;
}

std::uint64_t CaptureFileReader::position() const {
  if (direct_) return end_offset_ - buffered();
  if (stream_ == nullptr) return 0;
  const off64_t position = ftello64(stream_);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

bool CaptureFileReader::Stop(CaptureReadEnd end, std::string text, std::uint64_t position) {
  end_ = end;
  end_text_ = std::move(text);
  end_position_ = position;
  return false;
}

bool CaptureFileReader::NextSlow(const pcap_pkthdr*& header, const std::uint8_t*& data) {
  if (end_ != CaptureReadEnd::kNone) return false;
  return direct_ ? NextDirect(header, data) : NextLibrary(header, data);
}

void CaptureFileReader::ReadBlock(IoBlock& block) {
  block.begin = carry_bytes_ + read_offset_ % IoBlock::kPageBytes;
  block.error_number = 0;
  const ssize_t count = ReadInput(fd_, block.memory.get() + block.begin, read_bytes_);
  block.length = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (count < 0) block.error_number = errno;
  read_offset_ += block.length;
}

ssize_t CaptureFileReader::ReadInput(int fd, void* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t count = read(fd, buffer, size);
    if (count >= 0 || errno != EINTR || (stop_flag_ != nullptr && *stop_flag_ != 0)) return count;
  }
}

void CaptureFileReader::AddReadBlocks(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    blocks_.push_back(std::make_unique<IoBlock>(carry_bytes_ + IoBlock::kPageBytes + read_bytes_));
    spare_.push_back(blocks_.back().get());
  }
}

IoBlock* CaptureFileReader::NextBlock() {
  // A regular file with more to read than one block is read ahead by a
  // worker; a pipe is read here, where a stop can interrupt the wait.
  if (!read_ahead_ && size_ > end_offset_ + read_bytes_) {
    AddReadBlocks(kReadBlocks - blocks_.size());
    read_ahead_ = std::make_unique<IoBlockWorker>([this](IoBlock& block) { ReadBlock(block); });
    for (IoBlock* block : spare_) read_ahead_->Submit(block);
    spare_.clear();
  }
  if (read_ahead_) return read_ahead_->Collect();
  IoBlock* const block = spare_.back();
  spare_.pop_back();
  ReadBlock(*block);
  return block;
}

bool CaptureFileReader::Fill(std::size_t wanted) {
  while (buffered() < wanted && !input_ended_) {
    IoBlock* const next = NextBlock();
    if (next->error_number != 0) {
      const int error_number = next->error_number;
      input_ended_ = true;
      spare_.push_back(next);
      Stop(CaptureReadEnd::kDamaged, std::string("error reading dump file: ") + std::strerror(error_number),
           position());
      return false;
    }
    if (next->length == 0) {
      input_ended_ = true;
      spare_.push_back(next);
      break;
    }
    // The unread tail (less than one record) goes in front of the new data.
    const std::size_t tail = buffered();
    if (tail > next->begin) {
      // Only a file that grew past its size at the start, with a record
      // longer than that size, gets here.
      input_ended_ = true;
      spare_.push_back(next);
      Stop(CaptureReadEnd::kDamaged, "the file grew while it was read", position());
      return false;
    }
    next->begin -= tail;
    if (tail != 0) std::memcpy(next->memory.get() + next->begin, buffer_ + cursor_, tail);
    if (current_ != nullptr) {
      if (read_ahead_) {
        read_ahead_->Submit(current_);
      } else {
        spare_.push_back(current_);
      }
    }
    current_ = next;
    buffer_ = next->memory.get();
    cursor_ = next->begin;
    filled_ = next->begin + tail + next->length;
    end_offset_ += next->length;
  }
  return buffered() >= wanted;
}

// Here the record is at the end of the buffer, at the end of the input, or
// not one to hand over; the library's words are kept for what it reports too.
bool CaptureFileReader::NextDirect(const pcap_pkthdr*& header, const std::uint8_t*& data) {
  if (!Fill(kPcapRecordHeaderBytes)) {
    if (end_ != CaptureReadEnd::kNone) return false;
    if (buffered() == 0) return Stop(CaptureReadEnd::kClean, "", position());
    return Stop(CaptureReadEnd::kCut,
                Words("truncated dump file; tried to read %llu header bytes, only got %llu", kPcapRecordHeaderBytes,
                      buffered()),
                position());
  }
  PcapRecordHeader fields;
  std::memcpy(&fields, buffer_ + cursor_, sizeof fields);
  if (fields.caplen > kLongestRecord) {
    return Stop(CaptureReadEnd::kDamaged,
                Words("invalid packet capture length %llu, bigger than snaplen of %llu", fields.caplen, snapshot_),
                position());
  }
  if (!Fill(kPcapRecordHeaderBytes + fields.caplen)) {
    if (end_ != CaptureReadEnd::kNone) return false;
    return Stop(CaptureReadEnd::kCut,
                Words("truncated dump file; tried to read %llu captured bytes, only got %llu", fields.caplen,
                      buffered() - kPcapRecordHeaderBytes),
                position());
  }
  if (fields.caplen > snapshot_) {
    return Stop(CaptureReadEnd::kOversized,
                Words("captured length %llu exceeds snapshot length %llu", fields.caplen, snapshot_), position());
  }
  return Next(header, data);
}

// The library reads; whether it skipped part of a record or stopped short
// of the end is told from where whole records should have brought a
// classic file.
bool CaptureFileReader::NextLibrary(const pcap_pkthdr*& header, const std::uint8_t*& data) {
  const bool classic = format_ != CaptureFileFormat::kPcapng;
  const std::uint64_t record_header =
      format_ == CaptureFileFormat::kPcapModified ? kPcapModifiedRecordHeaderBytes : kPcapRecordHeaderBytes;
  pcap_pkthdr* next = nullptr;
  const u_char* octets = nullptr;
  const int status = pcap_next_ex(handle_.get(), &next, &octets);
  if (status == 1) {
    const std::uint64_t record_start = accounted_;
    accounted_ += record_header + next->caplen;
    // The library shortens a record longer than the snapshot length to that
    // length and skips the rest: a damaged file, refused rather than passed
    // on cut.
    const auto snapshot = static_cast<bpf_u_int32>(pcap_snapshot(handle_.get()));
    if (classic && next->caplen >= snapshot && position() > accounted_) {
      const std::uint64_t length = position() - record_start - record_header;
      return Stop(CaptureReadEnd::kOversized, Words("captured length %llu exceeds snapshot length %llu", length, snapshot),
                  record_start);
    }
    header = next;
    data = octets;
    return true;
  }
  if (status == PCAP_ERROR) {
    // A read that ran into the end of the input stopped inside a record.
    const bool ended = source_ != nullptr ? source_->ended : std::feof(stream_) != 0;
    return Stop(ended ? CaptureReadEnd::kCut : CaptureReadEnd::kDamaged, pcap_geterr(handle_.get()),
                classic ? accounted_ : position());
  }
  if (classic && position() != accounted_) {
    // The library saw a clean end, but the records do not fill the file:
    // the tail is a record header cut short.
    return Stop(CaptureReadEnd::kCut, "the last record is incomplete", accounted_);
  }
  return Stop(CaptureReadEnd::kClean, "", position());
}

}  // namespace talvik
