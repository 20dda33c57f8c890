// One monotonic deadline per VISA operation, taken from the session's
// time-out when the operation starts and passed down to the transport.
//
// The clock is read only when the operation first asks where it stands (a
// read about to start, a wait, a check between two sends): an operation
// that never has to wait, such as a write the kernel takes at once or the
// drain before a query, reads it not at all. Until then no time has passed
// by the deadline's account; the few instructions before the first question
// are all that moves its start.
#pragma once

#include <visa.h>

#include <chrono>
#include <climits>

namespace kelox::visa {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // VI_TMO_INFINITE never expires; VI_TMO_IMMEDIATE (0) has expired already,
  // so the operation takes what is available now and does not wait.
  static Deadline after(ViUInt32 timeoutMs) {
    Deadline d;
    d.infinite_ = timeoutMs == VI_TMO_INFINITE;
    d.timeoutMs_ = timeoutMs;
    return d;
  }

  bool infinite() const { return infinite_; }
  // The time-out it was made from, in milliseconds (for messages).
  ViUInt32 timeoutMs() const { return timeoutMs_; }

  // Whether one more read from the transport may start. Before the deadline
  // always; once it has passed, one read that takes only what has already
  // arrived (so VI_TMO_IMMEDIATE still sees waiting input), and then never:
  // a peer that keeps sending cannot hold an operation past its time-out.
  // The first read of an operation starts at once (the transport asks the
  // deadline itself before it waits); from the second on the clock counts.
  bool mayRead() const {
    if (!readAsked_) {
      readAsked_ = true;
      if (!infinite_ && timeoutMs_ == 0) lateReadTaken_ = true;  // expired from the start
      return true;
    }
    if (!expired()) return true;
    if (lateReadTaken_) return false;
    lateReadTaken_ = true;
    return true;
  }
  bool expired() const {
    if (infinite_) return false;
    if (!started_) {
      start();
      return timeoutMs_ == 0;
    }
    return Clock::now() >= at_;
  }
  Clock::time_point at() const {
    start();
    return at_;
  }

  // The wait to hand to poll(): -1 for ever, 0 once expired, else the
  // milliseconds left rounded up (so a wait never ends just before the
  // deadline and spins).
  int pollTimeout() const {
    if (infinite_) return -1;
    if (!started_) {
      start();
      return timeoutMs_ > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs_);
    }
    const auto left = at() - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  void start() const {
    if (started_ || infinite_) return;
    at_ = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    started_ = true;
  }

  mutable Clock::time_point at_{};
  ViUInt32 timeoutMs_ = 0;
  bool infinite_ = false;
  mutable bool started_ = false;
  mutable bool readAsked_ = false;
  mutable bool lateReadTaken_ = false;
};

// KELOX_ATTR_THREAD_TMO_VALUE: the calling thread's time-out for its
// operations and opens, 0 when it has none. One relaxed load when no
// thread has one.
namespace thread_timeout {
ViUInt32 get() noexcept;
void set(ViUInt32 ms) noexcept;
// The thread's time-out when it has one, else ms.
inline ViUInt32 orElse(ViUInt32 ms) noexcept {
  const ViUInt32 own = get();
  return own != 0 ? own : ms;
}
}  // namespace thread_timeout

}  // namespace kelox::visa
