// The one loop over the frames of a recorded capture, for every reader of
// capture files (--read, the device-address pass, the window's analysis):
// the link type of each frame (a pcapng file's interfaces may differ), a
// look now and then at a stop flag and the progress, and each frame handed
// to the reader's job. A template, so the job's calls are inlined into it.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

#include "capture_files/capture_file_reader.h"

namespace talvik {

// What a job does with the frames of a link type.
enum class LinkTypeChoice {
  kRead,  // hand them over
  kSkip,  // leave them out (a link type the job cannot read)
  kStop,  // end the loop
};

// Reads `input` to its end (or its first damage: the reader says which), or
// until the job stops it. `job` has:
//   LinkTypeChoice LinkType(int link_type, bool first): the file's own link
//     type before the first frame (first), then each other one that a
//     pcapng record brings, before that record;
//   void Frame(const pcap_pkthdr& header, const std::uint8_t* frame): each
//     frame of a link type it reads;
//   bool GoOn(std::uint64_t frames): after every Job::kCheckInterval-th
//     frame, read or left out, counted on from `frames_before` (several
//     inputs read as one stream count on); false ends the loop.
// False when the job ended the loop, true when the input did.
template <typename Job>
bool ReadRecordedFrames(CaptureFileReader& input, Job& job, std::uint64_t frames_before = 0) {
  int link_type = pcap_datalink(input.handle());
  LinkTypeChoice choice = job.LinkType(link_type, true);
  if (choice == LinkTypeChoice::kStop) return false;
  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* frame = nullptr;
  std::uint64_t frames = frames_before;
  while (input.Next(header, frame)) {
    if (input.record_link_type() != link_type) [[unlikely]] {
      link_type = input.record_link_type();
      choice = job.LinkType(link_type, false);
      if (choice == LinkTypeChoice::kStop) return false;
    }
    if (choice == LinkTypeChoice::kRead) job.Frame(*header, frame);
    if (++frames % Job::kCheckInterval == 0 && !job.GoOn(frames)) return false;
  }
  return true;
}

}  // namespace talvik
