// A capture file opened for reading from any descriptor: a regular file, a
// pipe, a FIFO or standard input, handed over record by record.
//
// The first octets are looked at before anything else reads them, so the
// file's own time-stamp resolution and record layout are known on every kind
// of input. The common layouts are read here directly, in large blocks and
// without copying records: classic pcap in this machine's byte order
// (version 2.4, a link type the classifier reads) and pcapng in either byte
// order. The others (classic pcap in the other byte order, the "modified"
// layout, older versions) are read by the capture library, which is given a
// stream that first replays the octets looked at, so a pipe is never rewound.
//
// Both ways hand over the same records and stop at the same damage: a cut
// record, a record longer than the snapshot length, a length no reader
// accepts. pcapng is read here also where the library refuses it (interfaces
// that differ in snapshot length or link type, as any merge of two captures
// has): each record carries its own interface's link type.
#pragma once

#include <pcap/pcap.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_files/io_block_worker.h"
#include "capture_files/pcap_layout.h"
#include "capture_files/pcap_handles.h"

namespace talvik {

enum class CaptureFileFormat {
  kPcap,          // classic pcap, 16-octet record headers
  kPcapModified,  // classic pcap with the "modified" magic, 24-octet record headers
  kPcapng,
};

enum class CaptureOpenError {
  kNone,
  kEmpty,        // not one octet
  kHeaderCut,    // ends inside the file header
  kNotCapture,   // neither pcap nor pcapng
  kReadFailed,   // the system refused to read it
};

// Why Next() gave no further record.
enum class CaptureReadEnd {
  kNone,       // not at the end yet
  kClean,      // the input ended after a whole record
  kCut,        // the input ends inside a record
  kOversized,  // a record is longer than the file's snapshot length
  kDamaged,    // a record no reader accepts, or the system refused to read
};

// Who reads the records; tests and the fuzz target compare the two.
enum class CaptureReadPath {
  kDirect,   // read directly where the layout allows it, else by the library
  kLibrary,  // always by the capture library
};

class CaptureFileReader {
 public:
  CaptureFileReader() = default;
  ~CaptureFileReader();
  CaptureFileReader(const CaptureFileReader&) = delete;
  CaptureFileReader& operator=(const CaptureFileReader&) = delete;

  // Takes `fd` (closed when the reader goes, also on failure). False with
  // error() and error_text() when it is not a capture file the library reads.
  bool Open(int fd, CaptureReadPath path = CaptureReadPath::kDirect);
  // A flag set by a signal handler: once set, a read the signal interrupted
  // is not retried, so a stop ends the wait on a stalled pipe at once (the
  // reading ends as damaged, or Open() fails; the caller knows why).
  void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }

  // The library's description of the file: link type, snapshot length and
  // time-stamp precision, as pcap_datalink(), pcap_snapshot() and
  // pcap_dump_fopen() take it. Records come from Next(), not from this.
  pcap_t* handle() const { return handle_.get(); }
  CaptureFileFormat format() const { return format_; }
  // Whether the records are read here rather than by the library.
  bool direct() const { return direct_; }
  // PCAP_TSTAMP_PRECISION_NANO for nanosecond files and pcapng (whose
  // resolution may be finer than microseconds), else MICRO; the output is
  // written with the same. Every record's ts.tv_usec is in these units: a
  // pcapng record's time stamp is converted from its interface's if_tsresol,
  // with its if_tsoffset added, to nanoseconds.
  int precision() const { return precision_; }

  // The link type (DLT_ value) of the record Next() handed over last: the
  // file's for classic pcap, the record's interface's for pcapng. Before the
  // first record, the handle's.
  int record_link_type() const { return record_link_type_; }
  // The distinct link types of the interfaces described so far, in the order
  // met; after Open() those described before the first record.
  const std::vector<int>& link_types() const { return link_types_; }

  // The next record: its header and data stay valid until the next call.
  // False at the end of the input or at a record that cannot be passed on;
  // end(), end_text() and end_position() then say which.
  bool Next(const pcap_pkthdr*& header, const std::uint8_t*& data) {
    if (classic_direct_ && buffered() >= kPcapRecordHeaderBytes) {
      const std::uint8_t* const record = buffer_ + cursor_;
      PcapRecordHeader fields;
      std::memcpy(&fields, record, sizeof fields);
      // snapshot_ never exceeds the longest record the library accepts.
      if (fields.caplen <= snapshot_ && buffered() - kPcapRecordHeaderBytes >= fields.caplen) {
        header_.ts.tv_sec = fields.seconds;
        header_.ts.tv_usec = fields.fraction;
        header_.caplen = fields.caplen;
        header_.len = fields.len;
        header = &header_;
        data = record + kPcapRecordHeaderBytes;
        cursor_ += kPcapRecordHeaderBytes + fields.caplen;
        return true;
      }
    }
    return NextSlow(header, data);
  }

  CaptureReadEnd end() const { return end_; }
  // The library's or the system's words for the damage; empty after a clean end.
  const std::string& end_text() const { return end_text_; }
  // Where the record (pcapng: the block) that could not be passed on starts;
  // for the library's pcapng reading where the reading stopped.
  std::uint64_t end_position() const { return end_position_; }

  // Octets consumed so far (the whole records handed over, plus the header).
  std::uint64_t position() const;
  // Size of a regular file; 0 for a pipe or a device.
  std::uint64_t size() const { return size_; }

  CaptureOpenError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }

 private:
  struct Source;
  static ssize_t ReadSource(void* cookie, char* buffer, size_t size);
  static int SeekSource(void* cookie, off64_t* offset, int whence);
  static int CloseSource(void* cookie);

  bool OpenDirect();
  bool OpenPcapng();
  // The buffered input starts with the octets looked at.
  void StartDirect(std::uint64_t offset);
  bool OpenLibrary(std::unique_ptr<Source> source);
  bool NextSlow(const pcap_pkthdr*& header, const std::uint8_t*& data);
  bool NextDirect(const pcap_pkthdr*& header, const std::uint8_t*& data);
  bool NextLibrary(const pcap_pkthdr*& header, const std::uint8_t*& data);
  // Reads pcapng blocks up to the next packet block and hands it over; with
  // `stop_before_packet` leaves it unread and returns true.
  bool NextPcapng(const pcap_pkthdr*& header, const std::uint8_t*& data, bool stop_before_packet = false);
  bool ReadSectionHeader(const std::uint8_t* block, std::size_t length);
  bool ReadInterfaceDescription(const std::uint8_t* block, std::size_t length);
  bool ReadPacket(std::uint32_t type, const std::uint8_t* block, std::size_t length, const pcap_pkthdr*& header,
                  const std::uint8_t*& data);
  // Copies the `length` octets of the block at the cursor into long_block_,
  // also more than a buffer holds; false when the input ends first.
  bool GatherBlock(std::size_t length);
  // Passes over `length` octets of the input, also more than a buffer holds.
  bool SkipInput(std::uint64_t length);
  bool Damaged(const char* block_name, std::string text);
  bool Stop(CaptureReadEnd end, std::string text, std::uint64_t position);
  // Reads until `wanted` octets are buffered or the input ends; false when
  // they could not be had (end_ is set for a read error).
  bool Fill(std::size_t wanted);
  // The next block of the input, read ahead by the worker on a regular file.
  IoBlock* NextBlock();
  void AddReadBlocks(std::size_t count);
  // Runs on the worker once it exists, before that here.
  void ReadBlock(IoBlock& block);
  std::size_t buffered() const { return filled_ - cursor_; }
  // read() that retries an interrupted call unless a stop was asked for.
  ssize_t ReadInput(int fd, void* buffer, std::size_t size) const;

  // Direct reading: the input in blocks, each with room in front for the
  // unread tail of the block before, so a record is always contiguous.
  std::vector<std::unique_ptr<IoBlock>> blocks_;
  std::vector<IoBlock*> spare_;  // blocks that hold nothing to hand over
  std::unique_ptr<IoBlockWorker> read_ahead_;  // after blocks_: finishes before they go
  IoBlock* current_ = nullptr;
  const std::uint8_t* buffer_ = nullptr;  // current_'s memory
  std::size_t cursor_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t end_offset_ = 0;  // where the end of the buffered data sits in the input
  std::uint64_t read_offset_ = 0;  // where the next read starts: the reading thread's own
  bool input_ended_ = false;
  std::size_t read_bytes_ = 0;   // the most one read asks for
  std::size_t carry_bytes_ = 0;  // room in front of a block's data for the tail of the block before
  const volatile std::sig_atomic_t* stop_flag_ = nullptr;
  bool read_failed_ = false;  // the system refused a read
  std::uint32_t snapshot_ = 0;
  pcap_pkthdr header_{};
  int fd_ = -1;
  bool direct_ = false;
  bool classic_direct_ = false;  // the inline path of Next() applies

  // pcapng, read directly: the current section's byte order and interfaces.
  struct PcapngInterface {
    int link_type = 0;                     // DLT_ value
    std::uint32_t snapshot = 0;            // 0: none given
    std::uint64_t units_per_second = 1000000;
    std::uint64_t nanoseconds_per_unit = 1000;  // 0 when a unit is not a whole number of them
    std::int64_t offset_seconds = 0;
  };
  bool pcapng_swapped_ = false;
  std::vector<PcapngInterface> interfaces_;
  std::vector<std::uint8_t> long_block_;  // a block longer than kCarryBytes, read whole
  std::uint64_t block_start_ = 0;  // where the block being read starts
  int record_link_type_ = DLT_EN10MB;
  std::vector<int> link_types_;

  // Reading through the library (and the description in both cases).
  std::unique_ptr<char[]> file_buffer_;  // a regular file's stream buffer; outlives handle_
  PcapHandle handle_;
  std::FILE* stream_ = nullptr;  // owned by handle_ when the library reads
  Source* source_ = nullptr;     // owned by stream_, for a pipe
  std::uint64_t accounted_ = kPcapFileHeaderBytes;  // where whole records should have brought a classic file

  std::array<std::uint8_t, kPcapFileHeaderBytes> peeked_{};
  std::size_t peeked_length_ = 0;
  CaptureFileFormat format_ = CaptureFileFormat::kPcap;
  int precision_ = PCAP_TSTAMP_PRECISION_MICRO;
  std::uint64_t size_ = 0;
  CaptureOpenError error_ = CaptureOpenError::kNone;
  std::string error_text_;
  CaptureReadEnd end_ = CaptureReadEnd::kNone;
  std::string end_text_;
  std::uint64_t end_position_ = 0;
};

// The longest record the library accepts for the link types read here: the
// snapshot length of an output whose inputs' lengths are not all known.
inline constexpr std::uint32_t kLongestSnapshotLength = 262144;

// The snapshot length an output of several inputs, read one after another,
// needs so that it holds every record whole: the largest of theirs. The
// first input is open already (`first`); each further one that is a regular
// file is looked at (its header, a pcapng file's interfaces before its first
// record); one that cannot be looked at before the first record is written
// (a pipe) counts as kLongestSnapshotLength.
std::uint32_t MergedSnapshotLength(pcap_t* first, const std::vector<std::string>& further_inputs);

}  // namespace talvik
