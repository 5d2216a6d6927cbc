// A capture file opened for reading from any descriptor: a regular file, a
// pipe, a FIFO or standard input. The first octets are looked at before the
// capture library reads them, so the file's own time-stamp resolution and
// record layout are known on every kind of input. A pipe cannot be rewound:
// the library is given a stream that first replays those octets and counts
// what it consumed; a file is simply read again from its start.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "capture/pcap_handles.h"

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

class CaptureFileReader {
 public:
  CaptureFileReader() = default;
  CaptureFileReader(const CaptureFileReader&) = delete;
  CaptureFileReader& operator=(const CaptureFileReader&) = delete;

  // Takes `fd` (closed when the reader goes, also on failure). False with
  // error() and error_text() when it is not a capture file the library reads.
  bool Open(int fd);

  pcap_t* get() const { return reader_.get(); }
  CaptureFileFormat format() const { return format_; }
  bool classic() const { return format_ != CaptureFileFormat::kPcapng; }
  // PCAP_TSTAMP_PRECISION_NANO for nanosecond files and pcapng (whose
  // resolution may be finer than microseconds), else MICRO; the output is
  // written with the same.
  int precision() const { return precision_; }
  // Octets in front of each record's data in a classic file.
  std::uint64_t record_header_bytes() const;
  // Octets the library has consumed so far.
  std::uint64_t position() const;
  // Size of a regular file; 0 for a pipe or a device.
  std::uint64_t size() const { return size_; }
  // True once a read ran into the end of the input.
  bool at_end() const;

  CaptureOpenError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }

  // Classic pcap: a 24-octet file header.
  static constexpr std::uint64_t kFileHeaderBytes = 24;

 private:
  struct Source;
  static ssize_t ReadSource(void* cookie, char* buffer, size_t size);
  static int SeekSource(void* cookie, off64_t* offset, int whence);
  static int CloseSource(void* cookie);

  std::unique_ptr<char[]> file_buffer_;  // a regular file's stream buffer; outlives reader_
  PcapHandle reader_;
  std::FILE* stream_ = nullptr;  // owned by reader_
  CaptureFileFormat format_ = CaptureFileFormat::kPcap;
  int precision_ = PCAP_TSTAMP_PRECISION_MICRO;
  std::uint64_t size_ = 0;
  CaptureOpenError error_ = CaptureOpenError::kNone;
  std::string error_text_;
};

}  // namespace talvik
