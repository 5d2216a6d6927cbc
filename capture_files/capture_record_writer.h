// A capture file written to a descriptor in large blocks. Classic pcap (the
// default) holds the octets of the capture library's dumper: its own file
// header, then each record behind a 16-octet header in this machine's byte
// order, without a stdio stream and two library calls per record in
// between. pcapng holds a Section Header (with a comment saying how the file
// was made), one Interface Description per link type met, and an Enhanced
// Packet Block per record, in this machine's byte order and the time-stamp
// resolution of the described input. Once there is more than one block to
// write, a worker thread writes full blocks while the next one fills; a live
// run's writer writes its one block in the caller's thread instead.
#pragma once

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_files/io_block_worker.h"
#include "capture_files/pcap_layout.h"
#include "capture_files/pcapng_writer.h"

namespace talvik {

// Who writes the full blocks to the file.
enum class BlockWriting {
  // A worker thread, while the next block fills: reading a recorded file.
  kWorker,
  // The caller, as its block fills, in blocks of kCallerBlockBytes: a live
  // run, whose counts of what is on disk and whose free-space readings must
  // agree with the file system at every frame.
  kCaller,
};

class CaptureRecordWriter {
 public:
  // Takes `fd`; Close() or the destructor closes it.
  explicit CaptureRecordWriter(int fd, BlockWriting writing = BlockWriting::kWorker);
  ~CaptureRecordWriter();
  CaptureRecordWriter(const CaptureRecordWriter&) = delete;
  CaptureRecordWriter& operator=(const CaptureRecordWriter&) = delete;

  // Buffers the file header for `described` (link type, snapshot length,
  // time-stamp precision): the library's own for classic pcap; for pcapng a
  // Section Header with `notes` and the Interface Description of the
  // described link type. False when it cannot be made.
  bool Begin(pcap_t* described, CaptureOutputFormat format = CaptureOutputFormat::kPcap,
             const CaptureOutputNotes& notes = {});

  // The link type (DLT_ value) of the records written next. pcapng describes
  // each link type once, the first time it is met; classic pcap holds only
  // the described one, and any other is refused (false).
  bool SetLinkType(int link_type);

  // Buffered; a write error shows in failed() once the block holding the
  // record has been written, at the latest after Flush(). The time stamp is
  // in the described precision's units.
  // A record longer than the file's snapshot length is cut to it (its
  // original length stays in `len`): no reader may find a record longer than
  // the header says.
  void Write(const pcap_pkthdr& header, const std::uint8_t* data) {
    if (header.caplen > snapshot_) [[unlikely]] {
      pcap_pkthdr cut = header;
      cut.caplen = snapshot_;
      Write(cut, data);
      return;
    }
    if (pcapng_) {
      WriteEnhanced(header, data);
      return;
    }
    const std::size_t length = kPcapRecordHeaderBytes + header.caplen;
    if (used_ + length > block_bytes_) {
      WriteOutOfLine(header, data);
      return;
    }
    const PcapRecordHeader fields = PcapRecordHeader::Of(header);
    std::memcpy(buffer_ + used_, &fields, sizeof fields);
    std::memcpy(buffer_ + used_ + kPcapRecordHeaderBytes, data, header.caplen);
    used_ += length;
    ++current_->records;
  }

  // Keep this much free on the file system: a block that would leave less
  // is not written, and the writer fails with reserve_reached(). The file
  // then ends with the whole records written before it. 0: no reserve.
  void set_reserve(std::uint64_t min_free_bytes) { reserve_bytes_ = min_free_bytes; }

  // Hands everything buffered to the file and waits for it; false (and
  // failed()) when some of it could not be written.
  bool Flush();
  // Flushes and closes; false when something could not be written.
  bool Close();
  // Closes without writing what is still buffered (a file given up on).
  void Abandon();

  bool failed() const { return error_number_ != 0; }
  // The system's error number; ENOSPC also when the reserve was reached.
  int error_number() const { return error_number_ == kReserveReached ? ENOSPC : error_number_; }
  bool reserve_reached() const { return error_number_ == kReserveReached; }
  // Records and octets (headers included) the file got, before any failure;
  // with a worker, as of the blocks taken back from it.
  std::uint64_t records_written() const { return records_written_; }
  std::uint64_t octets_written() const { return octets_written_; }
  // The descriptor written to; -1 once closed.
  int fd() const { return fd_; }
  // The free space seen when the reserve stopped the writing.
  std::uint64_t free_bytes_seen() const { return free_bytes_seen_; }

  static constexpr std::size_t kBlockBytes = 1 << 20;
  static constexpr std::size_t kFirstBlockBytes = 64 << 10;
  static constexpr std::size_t kCallerBlockBytes = 128 << 10;

 private:
  PcapngPacketFront FrontOf(const pcap_pkthdr& header) const {
    return PcapngPacketFront::Of(header, interface_, units_per_second_);
  }

  void WriteEnhanced(const pcap_pkthdr& header, const std::uint8_t* data) {
    const PcapngPacketFront front = FrontOf(header);
    if (used_ + front.total_length > block_bytes_) {
      WriteOutOfLine(header, data);
      return;
    }
    std::uint8_t* out = buffer_ + used_;
    std::memcpy(out, &front, sizeof front);
    std::memcpy(out + sizeof front, data, header.caplen);
    // Padding to 4 octets, then the total length again.
    std::memset(out + sizeof front + header.caplen, 0, front.padding());
    std::memcpy(out + front.total_length - pcapng::kBlockTrailerBytes, &front.total_length, sizeof front.total_length);
    used_ += front.total_length;
    ++current_->records;
  }

  // Buffers octets that are not a record (file header, interface), handing
  // the block over first when they do not fit.
  bool Append(const std::string& octets);
  void WriteOutOfLine(const pcap_pkthdr& header, const std::uint8_t* data);
  // Sends the current block to the file and takes an empty one.
  void HandOver();
  // Writes the current block in this thread and starts it afresh.
  void WriteHere();
  void TakeBack(IoBlock* block);
  void UseBlock(IoBlock* block);
  // Runs on the worker once it exists; after a failed block the later ones
  // are not written, so the file never has a hole in its middle.
  void WriteBlock(IoBlock& block);
  static int WriteAll(int fd, const std::uint8_t* data, std::size_t length);
  // 0 when `length` more octets leave the reserve free, else kReserveReached.
  int CheckReserve(std::size_t length);
  // WriteAll after CheckReserve.
  int WriteAbove(const std::uint8_t* data, std::size_t length);
  // An error number of the writer's own: the reserve would be crossed.
  static constexpr int kReserveReached = -1;

  int fd_ = -1;
  bool in_caller_ = false;  // BlockWriting::kCaller
  bool pcapng_ = false;
  int file_link_type_ = -1;             // classic pcap: the one link type it holds
  std::vector<int> interface_types_;    // pcapng: the link type of each interface written
  std::uint32_t interface_ = 0;         // pcapng: the interface of the records written next
  std::uint32_t snapshot_ = UINT32_MAX;  // until Begin() says
  std::uint64_t units_per_second_ = 1000000;
  std::vector<std::unique_ptr<IoBlock>> blocks_;
  std::vector<IoBlock*> spare_;
  IoBlock* current_ = nullptr;
  std::uint8_t* buffer_ = nullptr;  // current_'s memory
  std::size_t used_ = 0;
  std::size_t block_bytes_ = 0;  // room for data in current_
  std::uint64_t file_offset_ = 0;  // octets handed to the file before buffer_
  int error_number_ = 0;
  int worker_error_number_ = 0;  // the worker's own, read only through the blocks
  std::uint64_t reserve_bytes_ = 0;
  std::uint64_t records_written_ = 0;
  std::uint64_t octets_written_ = 0;
  std::uint64_t free_bytes_seen_ = 0;  // written by whoever writes, read after Flush()
  std::unique_ptr<IoBlockWorker> writer_;  // after blocks_: finishes before they go
};

}  // namespace talvik
