/*
 * Keeps one process-wide opener behind a mutex: SetUrlOpener replaces it, and OpenInBrowser copies
 * it under the lock, then calls it, or prints the address to standard error when it is empty.
 */
#include "web/url_opener.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace talvik {
namespace {

// Function-local statics are created on first use, and C++ initialises them once even across
// threads.
std::mutex& OpenerMutex() {
  static std::mutex mutex;
  return mutex;
}

UrlOpener& CurrentOpener() {
  static UrlOpener opener;
  return opener;
}

void PrintAddress(const std::string& address) {
  std::fprintf(stderr, "Open this address in your web browser: %s\n", address.c_str());
}

}  // namespace

void SetUrlOpener(UrlOpener opener) {
  std::lock_guard lock(OpenerMutex());
  CurrentOpener() = std::move(opener);
}

void OpenInBrowser(const std::string& address) {
  UrlOpener opener;
  {
    std::lock_guard lock(OpenerMutex());
    opener = CurrentOpener();
  }
  // Called outside the lock: an opener may itself replace the opener.
  if (opener) {
    opener(address);
  } else {
    PrintAddress(address);
  }
}

}  // namespace talvik
