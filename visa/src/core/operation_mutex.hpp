// The mutex each VISA object holds for the length of an operation on it.
//
// One atomic word: taking and releasing it uncontended is one atomic
// instruction each, where std::mutex goes through two library calls of some
// 30-40 instructions each, paid three times per driver query. A caller that
// finds it held sleeps in the kernel (futex, through std::atomic::wait):
// an operation may hold it for its whole time-out. Meets Lockable, so
// std::lock_guard and std::unique_lock (with try_to_lock) take it.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelox::visa {

class OperationMutex {
 public:
  OperationMutex() = default;
  OperationMutex(const OperationMutex&) = delete;
  OperationMutex& operator=(const OperationMutex&) = delete;

  void lock() noexcept {
    if (!try_lock()) lockContended();
  }
  bool try_lock() noexcept {
    std::uint32_t expected = unlocked;
    return state_.compare_exchange_strong(expected, locked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (state_.exchange(unlocked, std::memory_order_release) == contended) state_.notify_one();
  }

 private:
  // The classic three-state futex mutex: a holder that finds "contended"
  // on release wakes one sleeper, which takes the lock as contended again
  // (there may be more behind it).
  void lockContended() noexcept {
    while (state_.exchange(contended, std::memory_order_acquire) != unlocked) {
      state_.wait(contended, std::memory_order_relaxed);
    }
  }

  static constexpr std::uint32_t unlocked = 0;
  static constexpr std::uint32_t locked = 1;
  static constexpr std::uint32_t contended = 2;  // locked, and someone may be waiting
  std::atomic<std::uint32_t> state_{unlocked};
};

}  // namespace kelox::visa
