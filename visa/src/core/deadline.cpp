#include "core/deadline.hpp"

#include <atomic>

namespace kelox::visa::thread_timeout {
namespace {

// How many threads have a time-out of their own: while none has, a call
// reads this and no thread-local storage.
std::atomic<int> threadsWithOne{0};

struct Own {
  ViUInt32 ms = 0;
  ~Own() {
    if (ms != 0) threadsWithOne.fetch_sub(1, std::memory_order_relaxed);
  }
};
thread_local Own own;

}  // namespace

ViUInt32 get() noexcept {
  if (threadsWithOne.load(std::memory_order_relaxed) == 0) return 0;
  return own.ms;
}

void set(ViUInt32 ms) noexcept {
  if ((own.ms != 0) != (ms != 0))
    threadsWithOne.fetch_add(ms != 0 ? 1 : -1, std::memory_order_relaxed);
  own.ms = ms;
}

}  // namespace kelox::visa::thread_timeout
