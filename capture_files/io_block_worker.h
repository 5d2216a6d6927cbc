// A thread that does the blocking reads or writes of a capture file on whole
// blocks, so the thread that classifies frames goes on while the kernel
// copies. Blocks travel in order: handed to the worker with Submit(), and
// back, done, with Collect().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace talvik {

// A block of memory that starts on a page. The kernel copies between a file
// and memory fastest when both sit at the same place within their pages; a
// few octets apart, it can take three times as long. Callers put the data
// at the offset within a page that its place in the file has.
struct IoBlock {
  static constexpr std::size_t kPageBytes = 4096;

  explicit IoBlock(std::size_t bytes)
      : memory(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{kPageBytes}))),
        capacity(bytes) {}  // not zeroed

  struct Free {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, std::align_val_t{kPageBytes}); }
  };
  std::unique_ptr<std::uint8_t[], Free> memory;
  std::size_t capacity = 0;
  std::size_t begin = 0;   // where the data starts in memory
  std::size_t length = 0;  // octets of data
  int error_number = 0;    // the system's error for this block, 0 when none
  std::uint64_t records = 0;  // capture records in it, for a writer that counts them
};

class IoBlockWorker {
 public:
  // `work` reads into or writes out one block; it runs on the worker thread,
  // one block at a time, in the order the blocks were submitted.
  explicit IoBlockWorker(std::function<void(IoBlock&)> work);
  // Finishes the blocks already submitted, then ends the thread.
  ~IoBlockWorker();
  IoBlockWorker(const IoBlockWorker&) = delete;
  IoBlockWorker& operator=(const IoBlockWorker&) = delete;

  void Submit(IoBlock* block);
  // The oldest block the worker has finished, waiting for it when needed;
  // nullptr when nothing is submitted.
  IoBlock* Collect();
  // Blocks submitted and not collected yet.
  std::size_t outstanding() const { return outstanding_; }

 private:
  void Run();

  std::function<void(IoBlock&)> work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<IoBlock*> to_do_;
  std::deque<IoBlock*> done_;
  bool stopping_ = false;
  std::size_t outstanding_ = 0;  // the caller's count, not shared
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace talvik
