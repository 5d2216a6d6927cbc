#include "capture_files/capture_record_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "capture_files/free_space.h"

namespace talvik {
namespace {

// Three blocks: one filling, one being written, one spare.
constexpr std::size_t kWriteBlocks = 3;

}  // namespace

// The first block is small: most outputs of small inputs fit in it, and
// memory that is never touched still costs its allocation (a fuzzer pays it
// on every input). Full blocks come with the worker.
CaptureRecordWriter::CaptureRecordWriter(int fd, BlockWriting writing)
    : fd_(fd), in_caller_(writing == BlockWriting::kCaller) {
  blocks_.push_back(
      std::make_unique<IoBlock>((in_caller_ ? kCallerBlockBytes : kFirstBlockBytes) + IoBlock::kPageBytes));
  UseBlock(blocks_.back().get());
}

CaptureRecordWriter::~CaptureRecordWriter() { Close(); }

bool CaptureRecordWriter::Begin(pcap_t* described, CaptureOutputFormat format, const CaptureOutputNotes& notes) {
  file_link_type_ = pcap_datalink(described);
  snapshot_ = static_cast<std::uint32_t>(pcap_snapshot(described));
  if (format == CaptureOutputFormat::kPcapng) {
    pcapng_ = true;
    units_per_second_ = pcap_get_tstamp_precision(described) == PCAP_TSTAMP_PRECISION_NANO ? 1000000000 : 1000000;
    return Append(PcapngSectionHeader(notes)) && SetLinkType(file_link_type_);
  }
  // The library makes the classic file header, so it is exactly the dumper's.
  char* header = nullptr;
  std::size_t length = 0;
  std::FILE* memory = open_memstream(&header, &length);
  if (memory == nullptr) return false;
  pcap_dumper_t* dumper = pcap_dump_fopen(described, memory);
  if (dumper == nullptr) {
    std::fclose(memory);
    std::free(header);
    return false;
  }
  pcap_dump_close(dumper);  // closes `memory`, which settles header and length
  const bool fits = Append(std::string(header, length));
  std::free(header);
  return fits;
}

bool CaptureRecordWriter::SetLinkType(int link_type) {
  if (!pcapng_) return link_type == file_link_type_;
  const auto known = std::find(interface_types_.begin(), interface_types_.end(), link_type);
  interface_ = static_cast<std::uint32_t>(known - interface_types_.begin());
  if (known != interface_types_.end()) return true;
  interface_types_.push_back(link_type);
  return Append(PcapngInterfaceDescription(link_type, snapshot_, units_per_second_ != 1000000));
}

bool CaptureRecordWriter::Append(const std::string& octets) {
  if (octets.size() > kBlockBytes) return false;
  if (used_ + octets.size() > block_bytes_) HandOver();
  std::memcpy(buffer_ + used_, octets.data(), octets.size());
  used_ += octets.size();
  return true;
}

void CaptureRecordWriter::WriteOutOfLine(const pcap_pkthdr& header, const std::uint8_t* data) {
  HandOver();
  const std::size_t length = pcapng_ ? FrontOf(header).total_length : kPcapRecordHeaderBytes + header.caplen;
  if (length <= block_bytes_) {
    Write(header, data);
    return;
  }
  // Longer than a block (pcapng allows it), or than the small first one
  // while it is empty: straight to the file, in order.
  if (!Flush()) return;
  std::string front;
  std::string back;
  if (pcapng_) {
    const PcapngPacketFront fields = FrontOf(header);
    front.assign(reinterpret_cast<const char*>(&fields), sizeof fields);
    back.assign(fields.padding(), '\0');
    back.append(reinterpret_cast<const char*>(&fields.total_length), sizeof fields.total_length);
  } else {
    const PcapRecordHeader fields = PcapRecordHeader::Of(header);
    front.assign(reinterpret_cast<const char*>(&fields), sizeof fields);
  }
  // The reserve is looked at once, for the whole record.
  error_number_ = CheckReserve(length);
  if (error_number_ == 0) error_number_ = WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(front.data()), front.size());
  if (error_number_ == 0) error_number_ = WriteAll(fd_, data, header.caplen);
  if (error_number_ == 0) error_number_ = WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(back.data()), back.size());
  if (error_number_ == 0) {
    ++records_written_;
    octets_written_ += length;
  }
  file_offset_ += length;
  UseBlock(current_);
}

int CaptureRecordWriter::WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length != 0) {
    const ssize_t count = write(fd, data, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count < 0 ? errno : EIO;
    data += count;
    length -= static_cast<std::size_t>(count);
  }
  return 0;
}

int CaptureRecordWriter::CheckReserve(std::size_t length) {
  if (reserve_bytes_ == 0) return 0;
  const std::optional<FreeSpace> space = ReadFreeSpace(fd_);
  if (!space || space->Leaves(length, reserve_bytes_)) return 0;
  free_bytes_seen_ = space->free_bytes;
  return kReserveReached;
}

int CaptureRecordWriter::WriteAbove(const std::uint8_t* data, std::size_t length) {
  const int error_number = CheckReserve(length);
  return error_number != 0 ? error_number : WriteAll(fd_, data, length);
}

void CaptureRecordWriter::WriteBlock(IoBlock& block) {
  if (worker_error_number_ == 0) worker_error_number_ = WriteAbove(block.memory.get() + block.begin, block.length);
  block.error_number = worker_error_number_;
}

void CaptureRecordWriter::TakeBack(IoBlock* block) {
  if (block->error_number != 0 && error_number_ == 0) error_number_ = block->error_number;
  if (block->error_number == 0) {
    records_written_ += block->records;
    octets_written_ += block->length;
  }
  // The small first block is not used again once full blocks are in turn.
  if (block->capacity == kBlockBytes + IoBlock::kPageBytes) spare_.push_back(block);
}

void CaptureRecordWriter::UseBlock(IoBlock* block) {
  // The data sits where its file offset sits within a page.
  current_ = block;
  current_->begin = file_offset_ % IoBlock::kPageBytes;
  current_->records = 0;
  block_bytes_ = current_->capacity - IoBlock::kPageBytes;
  buffer_ = current_->memory.get() + current_->begin;
  used_ = 0;
}

void CaptureRecordWriter::WriteHere() {
  if (error_number_ == 0) error_number_ = WriteAbove(buffer_, used_);
  if (error_number_ == 0) {
    records_written_ += current_->records;
    octets_written_ += used_;
  }
  file_offset_ += used_;
  UseBlock(current_);
}

void CaptureRecordWriter::HandOver() {
  if (used_ == 0) return;
  if (in_caller_) {
    WriteHere();
    return;
  }
  current_->length = used_;
  file_offset_ += used_;
  if (!writer_) {
    while (blocks_.size() < 1 + kWriteBlocks) {
      blocks_.push_back(std::make_unique<IoBlock>(kBlockBytes + IoBlock::kPageBytes));
      spare_.push_back(blocks_.back().get());
    }
    writer_ = std::make_unique<IoBlockWorker>([this](IoBlock& block) { WriteBlock(block); });
  }
  writer_->Submit(current_);
  while (spare_.empty()) TakeBack(writer_->Collect());
  UseBlock(spare_.back());
  spare_.pop_back();
}

bool CaptureRecordWriter::Flush() {
  if (writer_) {
    HandOver();
    while (writer_->outstanding() != 0) TakeBack(writer_->Collect());
  } else if (used_ != 0) {
    // All of it fitted in one block, or the caller writes: no worker needed.
    WriteHere();
  }
  return error_number_ == 0;
}

void CaptureRecordWriter::Abandon() {
  if (fd_ < 0) return;
  used_ = 0;
  writer_.reset();  // finishes the blocks it has
  close(fd_);
  fd_ = -1;
}

bool CaptureRecordWriter::Close() {
  if (fd_ < 0) return error_number_ == 0;
  Flush();
  writer_.reset();
  if (close(fd_) != 0 && error_number_ == 0) error_number_ = errno;
  fd_ = -1;
  return error_number_ == 0;
}

}  // namespace talvik
