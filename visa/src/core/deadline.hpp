// One monotonic deadline per VISA operation, taken from the session's
// time-out when the operation starts and passed down to the transport.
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
    if (timeoutMs == VI_TMO_INFINITE) {
      d.infinite_ = true;
    } else {
      d.at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return d;
  }

  bool infinite() const { return infinite_; }

  // Whether one more read from the transport may start. Before the deadline
  // always; once it has passed, one read that takes only what has already
  // arrived (so VI_TMO_IMMEDIATE still sees waiting input), and then never:
  // a peer that keeps sending cannot hold an operation past its time-out.
  bool mayRead() const {
    if (!expired()) return true;
    if (lateReadTaken_) return false;
    lateReadTaken_ = true;
    return true;
  }
  bool expired() const { return !infinite_ && Clock::now() >= at_; }
  Clock::time_point at() const { return at_; }

  // The wait to hand to poll(): -1 for ever, 0 once expired, else the
  // milliseconds left rounded up (so a wait never ends just before the
  // deadline and spins).
  int pollTimeout() const {
    if (infinite_) return -1;
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  Clock::time_point at_{};
  bool infinite_ = false;
  mutable bool lateReadTaken_ = false;
};

}  // namespace kelox::visa
