/*
 * Turns an errno value into plain words for the file errors a capture run meets most often, and
 * falls back on the system's strerror text for any other number.
 */
#include "capture_files/file_error_words.h"

#include <cerrno>
#include <cstring>

namespace talvik {

std::string FileErrorWords(int error_number) {
  switch (error_number) {
    case ENOSPC: return "no space left on the file system";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file has grown beyond the largest size allowed";
    case EROFS: return "the file system is read-only";
    case EIO: return "the device reported an input/output error";
    // EACCES and EPERM fall through to the same wording.
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "the path is a folder";
    case EPIPE: return "the reader at the other end of the pipe went away";
    default: return std::strerror(error_number);
  }
}

}  // namespace talvik
