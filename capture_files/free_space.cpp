/*
 * Reads statvfs for a path or an open descriptor into FreeSpace, turning block counts into bytes
 * by multiplying by the fragment size f_frsize.
 */
#include "capture_files/free_space.h"

#include <sys/statvfs.h>

namespace talvik {
namespace {

FreeSpace SpaceOf(const struct statvfs& info) {
  // f_bavail, not f_bfree, leaves out the blocks kept back for root.
  return {static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
          static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize, info.f_bsize};
}

}  // namespace

std::optional<FreeSpace> ReadFreeSpace(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return SpaceOf(info);
}

std::optional<FreeSpace> ReadFreeSpace(int fd) {
  struct statvfs info {};
  if (fstatvfs(fd, &info) != 0) return std::nullopt;
  return SpaceOf(info);
}

}  // namespace talvik
