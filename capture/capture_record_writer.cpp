#include "capture/capture_record_writer.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace talvik {
namespace {

// Three blocks: one filling, one being written, one spare.
constexpr std::size_t kWriteBlocks = 3;

}  // namespace

// The first block is small: most outputs of small inputs fit in it, and
// memory that is never touched still costs its allocation (a fuzzer pays it
// on every input). Full blocks come with the worker.
CaptureRecordWriter::CaptureRecordWriter(int fd) : fd_(fd) {
  blocks_.push_back(std::make_unique<IoBlock>(kFirstBlockBytes + IoBlock::kPageBytes));
  UseBlock(blocks_.back().get());
}

CaptureRecordWriter::~CaptureRecordWriter() { Close(); }

bool CaptureRecordWriter::Begin(pcap_t* described) {
  // The library makes the file header, so it is exactly the dumper's.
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
  const bool fits = length <= block_bytes_ - used_;
  if (fits) {
    std::memcpy(buffer_ + used_, header, length);
    used_ += length;
  }
  std::free(header);
  return fits;
}

void CaptureRecordWriter::WriteOutOfLine(const pcap_pkthdr& header, const std::uint8_t* data) {
  HandOver();
  if (kPcapRecordHeaderBytes + header.caplen <= block_bytes_) {
    Write(header, data);
    return;
  }
  // Longer than a block (pcapng allows it), or than the small first one
  // while it is empty: straight to the file, in order.
  if (!Flush()) return;
  const PcapRecordHeader fields = PcapRecordHeader::Of(header);
  // The reserve is looked at once, for the whole record.
  error_number_ = CheckReserve(sizeof fields + header.caplen);
  if (error_number_ == 0) error_number_ = WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(&fields), sizeof fields);
  if (error_number_ == 0) error_number_ = WriteAll(fd_, data, header.caplen);
  if (error_number_ == 0) ++records_written_;
  file_offset_ += kPcapRecordHeaderBytes + header.caplen;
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
  struct statvfs info {};
  if (reserve_bytes_ == 0 || fstatvfs(fd_, &info) != 0) return 0;
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // One block to spare: the file system hands out whole blocks.
  const std::uint64_t wanted = length + info.f_bsize;
  if (free_bytes >= wanted && free_bytes - wanted >= reserve_bytes_) return 0;
  free_bytes_seen_ = free_bytes;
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
  if (block->error_number == 0) records_written_ += block->records;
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

void CaptureRecordWriter::HandOver() {
  if (used_ == 0) return;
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
    // All of it fitted in one block: no worker needed.
    if (error_number_ == 0) error_number_ = WriteAbove(buffer_, used_);
    if (error_number_ == 0) records_written_ += current_->records;
    file_offset_ += used_;
    UseBlock(current_);
  }
  return error_number_ == 0;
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
