// SIGALRM every millisecond while an IntervalTimer lives, with or without
// SA_RESTART, as profilers and timer-driven programs deliver signals: the
// tests that show a wait is never restarted in full by a signal run under it.
#pragma once

#include <sys/time.h>

#include <csignal>
#include <string>

namespace kelox::test {

enum class Signals { none, every1ms, every1msRestart };

inline std::string signalsName(Signals s) {
  return s == Signals::none ? "NoSignals" : s == Signals::every1ms ? "Alarm1ms" : "Alarm1msRestart";
}

class IntervalTimer {
 public:
  explicit IntervalTimer(Signals mode) : on_(mode != Signals::none) {
    if (!on_) return;
    struct sigaction a {};
    a.sa_handler = [](int) {};
    a.sa_flags = mode == Signals::every1msRestart ? SA_RESTART : 0;
    sigemptyset(&a.sa_mask);
    sigaction(SIGALRM, &a, &before_);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~IntervalTimer() {
    if (!on_) return;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before_, nullptr);
  }
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

 private:
  bool on_;
  struct sigaction before_ {};
};

}  // namespace kelox::test
