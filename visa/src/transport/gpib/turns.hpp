// Turns on a shared connection (a GPIB adapter): one operation at a time,
// each caller waiting at most until its own deadline and no longer than an
// interruption (viClose) allows; waiting callers are counted, so that a long
// operation can step aside between two of its rounds and let them go first.
#pragma once

#include <visa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/deadline.hpp"

namespace kelox::visa::gpib {

class Turns {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int sliceMs = 100;  // a wait looks for an interruption this often

  ViStatus take(const Deadline& deadline, const std::atomic<bool>* interrupted) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    const ViStatus st = waitUntil(
        lock, [this] { return !held_; }, deadline, interrupted);
    --waiting_;
    if (st < VI_SUCCESS) {
      free_.notify_all();  // a caller stepping aside waits for the count
      return st;
    }
    held_ = true;
    ++taken_;
    return VI_SUCCESS;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    free_.notify_all();
  }
  bool othersWait() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  // Gives the turn to a caller that waits, then waits for it again; the
  // turn is kept when nobody waits. On failure the turn is not held.
  ViStatus stepAside(const Deadline& deadline, const std::atomic<bool>* interrupted) {
    std::unique_lock lock(mutex_);
    if (waiting_ == 0) return VI_SUCCESS;
    const std::uint64_t seen = taken_;
    held_ = false;
    free_.notify_all();
    // One of the others takes its turn (or they all give up waiting) first.
    ViStatus st = waitUntil(
        lock, [&] { return taken_ != seen || waiting_ == 0; }, deadline, interrupted);
    if (st >= VI_SUCCESS) {
      ++waiting_;
      st = waitUntil(
          lock, [this] { return !held_; }, deadline, interrupted);
      --waiting_;
    }
    if (st < VI_SUCCESS) {
      free_.notify_all();
      return st;
    }
    held_ = true;
    ++taken_;
    return VI_SUCCESS;
  }

 private:
  template <class Done>
  ViStatus waitUntil(std::unique_lock<std::mutex>& lock, Done done, const Deadline& deadline,
                     const std::atomic<bool>* interrupted) {
    while (!done()) {
      if (interrupted != nullptr && interrupted->load()) return VI_ERROR_CONN_LOST;
      if (deadline.expired()) return VI_ERROR_TMO;
      Clock::time_point until = Clock::now() + std::chrono::milliseconds(sliceMs);
      if (!deadline.infinite()) until = std::min(until, deadline.at());
      free_.wait_until(lock, until);
    }
    return VI_SUCCESS;
  }

  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
  unsigned waiting_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace kelox::visa::gpib
