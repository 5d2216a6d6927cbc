#include "capture_files/io_block_worker.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace talvik {

IoBlockWorker::IoBlockWorker(std::function<void(IoBlock&)> work)
    : work_(std::move(work)), thread_([this] { Run(); }) {}

IoBlockWorker::~IoBlockWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void IoBlockWorker::Submit(IoBlock* block) {
  {
    const std::lock_guard lock(mutex_);
    to_do_.push_back(block);
  }
  ++outstanding_;
  changed_.notify_all();
}

IoBlock* IoBlockWorker::Collect() {
  if (outstanding_ == 0) return nullptr;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !done_.empty(); });
  IoBlock* const block = done_.front();
  done_.pop_front();
  --outstanding_;
  return block;
}

void IoBlockWorker::Run() {
  // Signals go to the thread that waits on the input, where they end a
  // stalled read; this one only moves blocks.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !to_do_.empty(); });
    if (to_do_.empty()) return;  // stopping, and nothing left to do
    IoBlock* const block = to_do_.front();
    to_do_.pop_front();
    lock.unlock();
    work_(*block);
    lock.lock();
    done_.push_back(block);
    changed_.notify_all();
  }
}

}  // namespace talvik
