// The free space of the file system a capture file is written to, read in
// one place for the sink's reserve and for the block writer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvik {

struct FreeSpace {
  std::uint64_t free_bytes = 0;         // what an unprivileged writer may still use
  std::uint64_t file_system_bytes = 0;  // the whole file system
  std::uint64_t block_bytes = 0;        // its block size

  // Whether `bytes` more octets leave at least `reserve_bytes` free, with one
  // block to spare: the file system hands out whole blocks.
  bool Leaves(std::uint64_t bytes, std::uint64_t reserve_bytes) const {
    const std::uint64_t wanted = bytes + block_bytes;
    return free_bytes >= wanted && free_bytes - wanted >= reserve_bytes;
  }
};

// The free space of the file system holding `path`, or of the open file
// `fd`; nothing when the system cannot tell.
std::optional<FreeSpace> ReadFreeSpace(const std::string& path);
std::optional<FreeSpace> ReadFreeSpace(int fd);

}  // namespace talvik
