// An executor for tests of devices (server/device.hpp): work posted to it
// runs only when the test runs it, on the test's thread, in the order of
// its time and then of posting.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "server/device.hpp"

namespace kelox::test {

class ManualExecutor final : public kelox::server::Executor {
 public:
  using Clock = kelox::server::Clock;

  void post(std::function<void()> fn) override { postAt(Clock::now(), std::move(fn)); }
  void postAt(kelox::server::Deadline when, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::make_pair(when, ++posted_), std::move(fn));
  }

  // Runs what is due now, and what that posts due now.
  void runDue() {
    while (auto fn = takeDue()) (*fn)();
  }

  // Runs the work as it falls due until done() holds or the time-out passes
  // (sleeping to the next task's time); whether done() held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      runDue();
      if (done()) return true;
      const auto now = Clock::now();
      if (now >= end) return false;
      auto wake = end;
      {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty() && tasks_.begin()->first.first < wake)
          wake = tasks_.begin()->first.first;
      }
      if (wake > now)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(wake - now, std::chrono::milliseconds(5)));
    }
  }

  bool idle() {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  std::optional<std::function<void()>> takeDue() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.first > Clock::now()) return std::nullopt;
    std::function<void()> fn = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    return fn;
  }

  std::mutex mutex_;
  std::map<std::pair<kelox::server::Deadline, unsigned long>, std::function<void()>> tasks_;
  unsigned long posted_ = 0;
};

}  // namespace kelox::test
