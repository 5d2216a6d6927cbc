// The output file of a monitoring run: classic pcap or pcapng, written
// through the block writer in the run's own thread, with every write and
// flush error caught and put in plain words.
#pragma once

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "capture_files/capture_record_writer.h"
#include "capture_files/file_error_words.h"
#include "capture_files/pcap_layout.h"
#include "capture_files/pcapng_writer.h"

namespace talvik {

class CaptureFileWriter {
 public:
  CaptureFileWriter() = default;
  ~CaptureFileWriter();  // closes (flushing) whatever is open
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Writes the file header with the link type, snapshot length and
  // time-stamp precision of `capture` to `fd` (taken; a regular file the
  // caller has made, locked and emptied, or a pipe), known as `path`.
  // Written by the caller (a live run), the header goes to the file at once,
  // so a full file system shows up here rather than in the middle of a run;
  // with a worker (a recorded capture) it goes with the first block. Nothing
  // is locked, truncated or removed on a pipe or device.
  bool Open(pcap_t* capture, int fd, const std::string& path, BlockWriting writing = BlockWriting::kCaller);
  // Closes whatever is open and starts afresh for `path`: no failure, no counts.
  void Reset(const std::string& path);
  // The layout of the files opened from now on: classic pcap (the default),
  // or pcapng with `notes` in its Section Header and one interface of the
  // capture's link type.
  void SetFormat(CaptureOutputFormat format, const CaptureOutputNotes& notes = {}) {
    format_ = format;
    notes_ = notes;
  }

  // Buffered; a failure shows in failed() at once or at the next flush.
  // The buffer goes out before a record that would not fit in it, so the
  // file always ends with a whole record and a reader can open it mid-run.
  // A frame whose turn to be buffered found the block before it unwritable
  // is not counted.
  void Write(const pcap_pkthdr& header, const std::uint8_t* frame) {
    records_->Write(header, frame);
    if (records_->failed()) return;
    ++frames_written_;
    bytes_written_ += RecordBytes(header);
  }
  // The octets a record takes in the file.
  std::uint64_t RecordBytes(const pcap_pkthdr& header) const {
    return format_ == CaptureOutputFormat::kPcapng
               ? sizeof(PcapngPacketFront) + pcapng::Padded(header.caplen) + pcapng::kBlockTrailerBytes
               : kPcapRecordHeaderBytes + header.caplen;
  }
  bool Flush();
  // The block writer itself, for the loop that filters a recorded capture:
  // link types, records and the reserve go straight to it. Open() made it.
  CaptureRecordWriter& records() { return *records_; }
  // Whether the file is still reachable under a name: a file deleted (or a
  // folder removed) during the run takes every frame written to it along,
  // which is a failure like a write error. On a pipe: whether its reader is
  // still there (reader_gone() otherwise).
  bool CheckStillLinked();
  // Flushes and closes; false when buffered frames could not be written.
  // After a failure the file is cut back to the last good flush, so it ends
  // with a whole record and every capture reader opens it.
  bool Close();
  // Closes and removes the file (used when a run fails to start). Only a
  // regular file is ever removed: a device such as /dev/full stays.
  void Discard();

  bool is_open() const { return open_; }
  bool failed() const { return error_number() != 0; }
  // The file was deleted while it was open.
  bool vanished() const { return vanished_; }
  // The reader at the other end of a pipe went away (EPIPE).
  bool reader_gone() const { return error_number() == EPIPE; }
  // Why opening, writing or flushing failed, in plain words; empty otherwise.
  std::string error_text() const;
  const std::string& path() const { return path_; }
  // Frames written and handed to the file system by the last good flush.
  std::uint64_t frames_on_disk() const { return records_ ? records_->records_written() : 0; }
  std::uint64_t frames_written() const { return frames_written_; }
  // The file header's octets (pcapng: Section Header and interface).
  std::uint64_t header_bytes() const { return header_bytes_; }
  // Octets handed to the file, header included, and those of the last good flush.
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint64_t bytes_on_disk() const { return records_ ? records_->octets_written() : 0; }

 private:
  // The first error: opening, the file's own state, or the block writer's.
  int error_number() const {
    return error_number_ != 0 ? error_number_ : records_ ? records_->error_number() : 0;
  }
  void NoteError(int error_number);

  std::unique_ptr<CaptureRecordWriter> records_;  // kept after Close() for its counts
  bool open_ = false;
  BlockWriting writing_ = BlockWriting::kCaller;
  CaptureOutputFormat format_ = CaptureOutputFormat::kPcap;
  CaptureOutputNotes notes_;
  std::uint64_t header_bytes_ = kPcapFileHeaderBytes;
  std::string path_;
  bool regular_file_ = false;
  bool vanished_ = false;
  int error_number_ = 0;
  std::string open_error_;
  std::uint64_t frames_written_ = 0;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace talvik
