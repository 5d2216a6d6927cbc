#include "capture_files/capture_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "capture_files/file_error_words.h"
#include "bacnet/link_layer.h"
#include "capture_files/pcapng_layout.h"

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
constexpr std::uint32_t kLongestRecord = kLongestSnapshotLength;

// The DLT_ value the library gives a file's link type (LINKTYPE_ value, no
// extension bits), for the layers the classifier may read; LinkLayerOf()
// has the last word.
std::optional<int> DirectLinkType(std::uint32_t linktype) {
  const int dlt = DltOfLinkType(linktype);
  if (LinkTypeOfDlt(dlt) != linktype) return std::nullopt;  // no extension bits
  return dlt;
}

// A snapshot length the library would take: none, or an impossible one,
// means the longest record.
std::uint32_t AdjustedSnapshot(std::uint32_t snapshot) {
  return snapshot == 0 || snapshot > kLongestRecord ? kLongestRecord : snapshot;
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

// `text` with up to two numbers.
std::string Words(const char* text, std::uint64_t first, std::uint64_t second = 0) {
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

  // pcapng is read here whatever it holds: the library refuses a file whose
  // interfaces differ, and the octets past the first look are already read.
  if (path == CaptureReadPath::kDirect && format_ == CaptureFileFormat::kPcapng) return OpenPcapng();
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
  record_link_type_ = *link_type;
  link_types_ = {*link_type};
  StartDirect(kPcapFileHeaderBytes);
  classic_direct_ = true;
  return true;
}

void CaptureFileReader::StartDirect(std::uint64_t offset) {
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
  // Octets looked at but not consumed are the first tail that Fill() moves
  // in front of the first block read.
  buffer_ = peeked_.data();
  cursor_ = offset;
  filled_ = peeked_length_;
  end_offset_ = peeked_length_;
  read_offset_ = peeked_length_;
  direct_ = true;
}

// Reads the blocks in front of the first record, so that the interfaces
// described there (link types, snapshot lengths) are known before anything
// is written. Damage past the first interface is told by Next().
bool CaptureFileReader::OpenPcapng() {
  StartDirect(0);
  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  NextPcapng(header, data, /*stop_before_packet=*/true);
  if (interfaces_.empty()) {
    if (end_ == CaptureReadEnd::kNone && end_text_.empty()) {
      end_text_ = "a packet block comes before any Interface Description Block";
    }
    error_ = end_ == CaptureReadEnd::kCut ? CaptureOpenError::kHeaderCut : CaptureOpenError::kNotCapture;
    error_text_ = end_ == CaptureReadEnd::kClean ? "the pcapng file describes no interface" : end_text_;
    if (read_failed_) error_ = CaptureOpenError::kReadFailed;
    return false;
  }
  std::uint32_t snapshot = 0;
  for (const PcapngInterface& interface : interfaces_) {
    snapshot = std::max(snapshot, AdjustedSnapshot(interface.snapshot));
  }
  record_link_type_ = interfaces_.front().link_type;
  handle_.reset(pcap_open_dead_with_tstamp_precision(record_link_type_, static_cast<int>(snapshot),
                                                     static_cast<u_int>(precision_)));
  if (!handle_) {
    error_ = CaptureOpenError::kReadFailed;
    error_text_ = "the capture library could not describe the file";
    return false;
  }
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
  record_link_type_ = pcap_datalink(handle_.get());
  link_types_ = {record_link_type_};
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
  if (classic_direct_) return NextDirect(header, data);
  return direct_ ? NextPcapng(header, data) : NextLibrary(header, data);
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
      read_failed_ = true;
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

// ---- pcapng ----

namespace {

const char* BlockName(std::uint32_t type) {
  switch (type) {
    case pcapng::kSectionHeaderBlock: return "Section Header Block";
    case pcapng::kInterfaceDescriptionBlock: return "Interface Description Block";
    case pcapng::kObsoletePacketBlock: return "Packet Block";
    case pcapng::kSimplePacketBlock: return "Simple Packet Block";
    case pcapng::kEnhancedPacketBlock: return "Enhanced Packet Block";
    default: return "block";
  }
}

std::uint32_t Swapped(std::uint32_t value, bool swapped) { return swapped ? __builtin_bswap32(value) : value; }

std::uint32_t LoadU32(const std::uint8_t* octets) {
  std::uint32_t value;
  std::memcpy(&value, octets, sizeof value);
  return value;
}

// 10^exponent for a decimal if_tsresol; 0 when it does not fit 64 bits.
std::uint64_t PowerOfTen(unsigned exponent) {
  std::uint64_t value = 1;
  for (unsigned i = 0; i < exponent; ++i) {
    if (value > UINT64_MAX / 10) return 0;
    value *= 10;
  }
  return value;
}

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

// A fraction of a second in `units_per_second` as nanoseconds, cut, without
// overflow for any resolution.
__extension__ using Wide = unsigned __int128;
std::uint64_t Nanoseconds(std::uint64_t fraction, std::uint64_t units_per_second) {
  return static_cast<std::uint64_t>(static_cast<Wide>(fraction) * kNanosecondsPerSecond / units_per_second);
}

}  // namespace

bool CaptureFileReader::Damaged(const char* block_name, std::string text) {
  return Stop(CaptureReadEnd::kDamaged, std::string(block_name) + ": " + text, block_start_);
}

bool CaptureFileReader::SkipInput(std::uint64_t length) {
  while (length > buffered()) {
    length -= buffered();
    cursor_ = filled_;
    if (!Fill(1)) {
      if (end_ != CaptureReadEnd::kNone) return false;
      return Stop(CaptureReadEnd::kCut, "the input ends inside a block (" + std::to_string(length) + " octets missing)",
                  block_start_);
    }
  }
  cursor_ += length;
  return true;
}

bool CaptureFileReader::NextPcapng(const pcap_pkthdr*& header, const std::uint8_t*& data, bool stop_before_packet) {
  // The record handed over last may have been a gathered block's.
  if (long_block_.capacity() != 0) std::vector<std::uint8_t>().swap(long_block_);
  for (;;) {
    block_start_ = position();
    if (!Fill(pcapng::kBlockHeaderBytes)) {
      if (end_ != CaptureReadEnd::kNone) return false;
      if (buffered() == 0) return Stop(CaptureReadEnd::kClean, "", block_start_);
      return Stop(CaptureReadEnd::kCut,
                  Words("the input ends inside a block header; tried to read %llu bytes, only got %llu",
                        pcapng::kBlockHeaderBytes, buffered()),
                  block_start_);
    }
    const std::uint32_t raw_type = LoadU32(buffer_ + cursor_);
    if (raw_type == pcapng::kSectionHeaderBlock) {
      // The byte order is the section's own, told by the magic after the length.
      if (!Fill(pcapng::kSectionHeaderProbeBytes)) {
        if (end_ != CaptureReadEnd::kNone) return false;
        return Stop(CaptureReadEnd::kCut, "Section Header Block: the input ends inside it", block_start_);
      }
      const std::uint32_t magic = LoadU32(buffer_ + cursor_ + pcapng::kBlockHeaderBytes);
      if (magic != pcapng::kByteOrderMagic && magic != __builtin_bswap32(pcapng::kByteOrderMagic)) {
        return Damaged(BlockName(raw_type), Words("byte-order magic 0x%llx is neither order of 0x%llx", magic,
                                                  pcapng::kByteOrderMagic));
      }
      pcapng_swapped_ = magic != pcapng::kByteOrderMagic;
    }
    const std::uint32_t type = Swapped(raw_type, pcapng_swapped_);
    const std::uint32_t length = Swapped(LoadU32(buffer_ + cursor_ + 4), pcapng_swapped_);
    const char* const name = BlockName(type);
    if (length < pcapng::kBlockFrameBytes || length % 4 != 0) {
      return Damaged(name, Words("total length %llu is not a multiple of 4 of at least %llu", length,
                                 pcapng::kBlockFrameBytes));
    }
    const bool packet = type == pcapng::kEnhancedPacketBlock || type == pcapng::kSimplePacketBlock ||
                        type == pcapng::kObsoletePacketBlock;
    if (packet && stop_before_packet) return true;
    const bool read_here = packet || type == pcapng::kSectionHeaderBlock ||
                           type == pcapng::kInterfaceDescriptionBlock;
    if (length > pcapng::kLongestBlock) {
      return Damaged(name, Words("total length %llu is more than the %llu octets a pcapng block may have", length,
                                 pcapng::kLongestBlock));
    }
    if (length > kCarryBytes && !read_here) {
      if (!SkipInput(length)) return false;
      continue;
    }
    // A block longer than a buffer holds (long comments) is gathered on its own.
    const bool gathered = length > kCarryBytes;
    if (gathered ? !GatherBlock(length) : !Fill(length)) {
      if (end_ != CaptureReadEnd::kNone) return false;
      return Stop(CaptureReadEnd::kCut,
                  std::string(name) + Words(": the input ends inside it; tried to read %llu bytes, only got %llu",
                                            length, gathered ? long_block_.size() : buffered()),
                  block_start_);
    }
    const std::uint8_t* const block = gathered ? long_block_.data() : buffer_ + cursor_;
    if (!gathered) cursor_ += length;
    if (Swapped(LoadU32(block + length - pcapng::kBlockTrailerBytes), pcapng_swapped_) != length) {
      return Damaged(name, Words("the total length at its end, %llu, is not the %llu at its start",
                                 Swapped(LoadU32(block + length - pcapng::kBlockTrailerBytes), pcapng_swapped_),
                                 length));
    }
    switch (type) {
      case pcapng::kSectionHeaderBlock:
        if (!ReadSectionHeader(block, length)) return false;
        break;
      case pcapng::kInterfaceDescriptionBlock:
        if (!ReadInterfaceDescription(block, length)) return false;
        break;
      case pcapng::kEnhancedPacketBlock:
      case pcapng::kSimplePacketBlock:
      case pcapng::kObsoletePacketBlock:
        return ReadPacket(type, block, length, header, data);
      default: break;  // statistics, name resolution, secrets, custom: not needed here
    }
  }
}

bool CaptureFileReader::GatherBlock(std::size_t length) {
  long_block_.clear();
  while (long_block_.size() < length) {
    if (buffered() == 0 && !Fill(1)) return false;
    const std::size_t take = std::min(buffered(), length - long_block_.size());
    // Grows with the octets that arrive, never past the block's length: a
    // length the input does not back costs no more than the input.
    const std::size_t wanted = long_block_.size() + take;
    if (wanted > long_block_.capacity()) long_block_.reserve(std::min(length, std::max(wanted, 2 * long_block_.capacity())));
    long_block_.insert(long_block_.end(), buffer_ + cursor_, buffer_ + cursor_ + take);
    cursor_ += take;
  }
  return true;
}

bool CaptureFileReader::ReadSectionHeader(const std::uint8_t* block, std::size_t length) {
  pcapng::FieldReader fields(block + pcapng::kBlockHeaderBytes, length - pcapng::kBlockFrameBytes, pcapng_swapped_);
  std::uint32_t magic = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint64_t section_length = 0;
  if (!fields.ReadU32(magic) || !fields.ReadU16(major) || !fields.ReadU16(minor) ||
      !fields.ReadU64(section_length)) {
    return Damaged(BlockName(pcapng::kSectionHeaderBlock), Words("total length %llu is shorter than its %llu fixed octets",
                                                                 length, pcapng::kBlockFrameBytes +
                                                                             pcapng::kSectionHeaderFixedBytes));
  }
  if (major != pcapng::kMajorVersion) {
    return Damaged(BlockName(pcapng::kSectionHeaderBlock),
                   Words("version %llu.%llu is not one this reader knows", major, minor));
  }
  // A new section numbers its interfaces afresh.
  interfaces_.clear();
  return true;
}

bool CaptureFileReader::ReadInterfaceDescription(const std::uint8_t* block, std::size_t length) {
  const char* const name = BlockName(pcapng::kInterfaceDescriptionBlock);
  pcapng::FieldReader fields(block + pcapng::kBlockHeaderBytes, length - pcapng::kBlockFrameBytes, pcapng_swapped_);
  std::uint16_t link_type = 0;
  std::uint16_t reserved = 0;
  PcapngInterface interface;
  if (!fields.ReadU16(link_type) || !fields.ReadU16(reserved) || !fields.ReadU32(interface.snapshot)) {
    return Damaged(name, Words("total length %llu is shorter than its %llu fixed octets", length,
                               pcapng::kBlockFrameBytes + pcapng::kInterfaceFixedBytes));
  }
  interface.link_type = DltOfLinkType(link_type);
  while (fields.remaining() != 0) {
    std::uint16_t code = 0;
    std::uint16_t option_length = 0;
    if (!fields.ReadU16(code) || !fields.ReadU16(option_length)) {
      return Damaged(name, "an option header is cut off by the block's end");
    }
    if (code == pcapng::kOptionEnd) break;
    pcapng::FieldReader value(fields.current(), std::min<std::size_t>(option_length, fields.remaining()),
                              pcapng_swapped_);
    if (!fields.Skip(pcapng::Padded(option_length))) {
      return Damaged(name, Words("option %llu of %llu octets runs past the block's end", code, option_length));
    }
    if (code == pcapng::kInterfaceTimeResolution) {
      std::uint8_t resolution = 0;
      if (option_length != 1 || !value.ReadU8(resolution)) {
        return Damaged(name, Words("if_tsresol has %llu octets, not %llu", option_length, 1));
      }
      const unsigned exponent = resolution & ~pcapng::kResolutionBinaryBit;
      const bool binary = (resolution & pcapng::kResolutionBinaryBit) != 0;
      interface.units_per_second = binary ? (exponent < 64 ? std::uint64_t{1} << exponent : 0) : PowerOfTen(exponent);
      if (interface.units_per_second == 0) {
        return Damaged(name, Words("if_tsresol 0x%llx asks for more than 64 bits of fraction", resolution));
      }
      interface.nanoseconds_per_unit = kNanosecondsPerSecond % interface.units_per_second == 0
                                           ? kNanosecondsPerSecond / interface.units_per_second
                                           : 0;
    } else if (code == pcapng::kInterfaceTimeOffset) {
      std::uint64_t offset = 0;
      if (option_length != 8 || !value.ReadU64(offset)) {
        return Damaged(name, Words("if_tsoffset has %llu octets, not %llu", option_length, 8));
      }
      interface.offset_seconds = static_cast<std::int64_t>(offset);
    }
  }
  if (interfaces_.size() >= pcapng::kMostInterfaces) {
    return Damaged(name, Words("the section describes more than %llu interfaces", pcapng::kMostInterfaces));
  }
  interfaces_.push_back(interface);
  if (std::find(link_types_.begin(), link_types_.end(), interface.link_type) == link_types_.end()) {
    link_types_.push_back(interface.link_type);
  }
  return true;
}

bool CaptureFileReader::ReadPacket(std::uint32_t type, const std::uint8_t* block, std::size_t length,
                                   const pcap_pkthdr*& header, const std::uint8_t*& data) {
  const char* const name = BlockName(type);
  pcapng::FieldReader fields(block + pcapng::kBlockHeaderBytes, length - pcapng::kBlockFrameBytes, pcapng_swapped_);
  std::uint32_t interface_id = 0;
  std::uint64_t stamp = 0;
  std::uint32_t caplen = 0;
  std::uint32_t len = 0;
  bool whole = false;
  if (type == pcapng::kSimplePacketBlock) {
    // No interface, time stamp or captured length: interface 0, and the
    // wire length up to that interface's snapshot length, which the block holds.
    whole = fields.ReadU32(len);
    caplen = len;
  } else {
    std::uint32_t stamp_high = 0;
    std::uint32_t stamp_low = 0;
    if (type == pcapng::kEnhancedPacketBlock) {
      whole = fields.ReadU32(interface_id);
    } else {
      std::uint16_t id = 0;
      std::uint16_t drops = 0;
      whole = fields.ReadU16(id) && fields.ReadU16(drops);
      interface_id = id;
    }
    whole = whole && fields.ReadU32(stamp_high) && fields.ReadU32(stamp_low) && fields.ReadU32(caplen) &&
            fields.ReadU32(len);
    stamp = std::uint64_t{stamp_high} << 32 | stamp_low;
  }
  if (!whole) return Damaged(name, Words("total length %llu is shorter than its fixed octets", length));
  if (interface_id >= interfaces_.size()) {
    return Damaged(name, Words("interface %llu is not described (the section describes %llu)", interface_id,
                               interfaces_.size()));
  }
  const PcapngInterface& interface = interfaces_[interface_id];
  if (type == pcapng::kSimplePacketBlock && interface.snapshot != 0) caplen = std::min(caplen, interface.snapshot);
  if (caplen > fields.remaining()) {
    return Damaged(name, Words("captured length %llu runs past the block's end (%llu octets left)", caplen,
                               fields.remaining()));
  }
  if (caplen > kLongestRecord) {
    return Damaged(name, Words("invalid packet capture length %llu, bigger than maximum of %llu", caplen,
                               kLongestRecord));
  }
  if (interface.snapshot != 0 && caplen > interface.snapshot) {
    return Stop(CaptureReadEnd::kOversized,
                Words("captured length %llu exceeds snapshot length %llu", caplen, interface.snapshot), block_start_);
  }

  // The interface's units to seconds and nanoseconds, its offset added;
  // the two common resolutions divide by a constant.
  std::uint64_t seconds = 0;
  std::uint64_t fraction = 0;
  if (interface.units_per_second == kMicrosecondsPerSecond) {
    seconds = stamp / kMicrosecondsPerSecond;
    fraction = stamp % kMicrosecondsPerSecond * 1000;
  } else if (interface.units_per_second == kNanosecondsPerSecond) {
    seconds = stamp / kNanosecondsPerSecond;
    fraction = stamp % kNanosecondsPerSecond;
  } else {
    seconds = stamp / interface.units_per_second;
    fraction = stamp % interface.units_per_second;
    fraction = interface.nanoseconds_per_unit != 0 ? fraction * interface.nanoseconds_per_unit
                                                   : Nanoseconds(fraction, interface.units_per_second);
  }
  header_.ts.tv_sec = static_cast<time_t>(seconds + static_cast<std::uint64_t>(interface.offset_seconds));
  header_.ts.tv_usec = static_cast<suseconds_t>(fraction);
  header_.caplen = caplen;
  header_.len = len;
  record_link_type_ = interface.link_type;
  header = &header_;
  data = fields.current();
  return true;
}

std::uint32_t MergedSnapshotLength(pcap_t* first, const std::vector<std::string>& further_inputs) {
  std::uint32_t longest = AdjustedSnapshot(static_cast<std::uint32_t>(pcap_snapshot(first)));
  for (const std::string& input : further_inputs) {
    const int fd = input == "-" ? -1 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      return kLongestSnapshotLength;
    }
    CaptureFileReader reader;
    // An input that does not open fails the run when its turn comes.
    if (reader.Open(fd)) {
      longest = std::max(longest, AdjustedSnapshot(static_cast<std::uint32_t>(pcap_snapshot(reader.handle()))));
    }
  }
  return longest;
}

}  // namespace talvik
