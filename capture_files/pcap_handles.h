// Owning handles for libpcap objects, so every leaving path closes them.
#pragma once

#include <pcap/pcap.h>

#include <memory>

namespace talvik {

struct PcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};
// A live capture (or an offline reader).
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

struct PcapDumperCloser {
  void operator()(pcap_dumper_t* dumper) const { pcap_dump_close(dumper); }
};
// A capture file being written; closing flushes and closes the stream.
using PcapDumperHandle = std::unique_ptr<pcap_dumper_t, PcapDumperCloser>;

struct PcapDeviceListFree {
  void operator()(pcap_if_t* devices) const { pcap_freealldevs(devices); }
};
// The adapter enumeration of pcap_findalldevs.
using PcapDeviceList = std::unique_ptr<pcap_if_t, PcapDeviceListFree>;

// A compiled capture filter, freed when it goes out of scope.
class BpfProgram {
 public:
  BpfProgram() = default;
  ~BpfProgram() { Reset(); }
  BpfProgram(const BpfProgram&) = delete;
  BpfProgram& operator=(const BpfProgram&) = delete;

  // Compiles `expression` for `handle`; false (with pcap_geterr set) on failure.
  bool Compile(pcap_t* handle, const char* expression, int optimize, bpf_u_int32 netmask) {
    Reset();
    compiled_ = pcap_compile(handle, &program_, expression, optimize, netmask) == 0;
    return compiled_;
  }
  bpf_program* get() { return compiled_ ? &program_ : nullptr; }

 private:
  void Reset() {
    if (compiled_) pcap_freecode(&program_);
    compiled_ = false;
  }
  bpf_program program_{};
  bool compiled_ = false;
};

}  // namespace talvik
