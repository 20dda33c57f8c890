// Aggregate call rate of n connections, each on its own thread, over a
// fixed time: the measuring loop shared by the scaling and capacity runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "raw_client.hpp"

namespace kelox::bench {

// One connection: ready() after set-up; call() makes one exchange.
struct Worker {
  virtual ~Worker() = default;
  virtual bool ready() const = 0;
  virtual bool call() = 0;
};

// A raw client's worker: one "UOUT?" a call, the reply replyLength bytes
// long (0: any reply).
class RawQueryWorker final : public Worker {
 public:
  RawQueryWorker(std::uint16_t port, std::size_t replyLength)
      : client_(port), length_(replyLength) {}
  bool ready() const override { return client_.ok(); }
  bool call() override {
    char reply[256];
    const std::size_t got = client_.query("UOUT?\n", reply, sizeof reply);
    return length_ == 0 ? got > 0 : got == length_;
  }

 private:
  RawClient client_;
  std::size_t length_;
};

// Calls per second summed over n workers made by make(), all started
// together and stopped after the given time; 0 when one failed. Every call
// is bounded by its connection's time-out, so the run is too.
template <class Make>
double aggregateRate(int n, double seconds, Make make) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < n; ++i) {
    workers.push_back(make());
    if (!workers.back()->ready()) return 0;
  }
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<std::uint64_t> calls(static_cast<std::size_t>(n), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      std::uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!workers[i]->call()) {
          failed = true;
          break;
        }
        ++count;
      }
      calls[i] = count;
    });
  }
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 0;
  std::uint64_t total = 0;
  for (auto c : calls) total += c;
  return static_cast<double>(total) / elapsed;
}

}  // namespace kelox::bench
