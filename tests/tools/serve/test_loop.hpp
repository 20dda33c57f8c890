// A small executor for the device tests (one thread, a queue and timers) and
// a client that makes a device session's requests on it and waits for their
// completions here. Every completion is checked against the device
// interface's promise: it runs on the session's executor, never inside the
// call that made the request, and once.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/device.hpp"

namespace kelox::test {

using namespace std::chrono_literals;
using server::Clock;
using server::Outcome;
using server::ReadResult;

class TestLoop : public server::Executor {
 public:
  TestLoop() : thread_([this] { run(); }) {}
  ~TestLoop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void post(std::function<void()> fn) override { postAt(Clock::time_point::min(), std::move(fn)); }
  void postAt(server::Deadline when, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    timers_.emplace(when, std::move(fn));
    changed_.notify_all();
  }

  bool onLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs fn on the loop and waits for it.
  template <typename Fn>
  void call(Fn fn) {
    std::promise<void> ran;
    post([&] {
      fn();
      ran.set_value();
    });
    ran.get_future().wait();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (timers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = timers_.begin();
      if (first->first > Clock::now()) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      auto fn = std::move(first->second);
      timers_.erase(first);
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<server::Deadline, std::function<void()>> timers_;  // equal times keep their order
  bool stop_ = false;
  std::thread thread_;
};

// One client's session with the device, driven from the test's thread.
class Client {
 public:
  Client(TestLoop& loop, server::Device& device) : loop_(loop) {
    loop_.call([&] {
      session_ = device.open(loop_, [this](std::uint8_t byte) {
        std::lock_guard lock(mutex_);
        serviceBytes_.push_back(byte);
        changed_.notify_all();
      });
    });
  }
  ~Client() { close(); }

  bool opened() const { return session_ != nullptr; }

  // Destroys the session on the loop, as a server does when its client
  // closes it, or (abandoned) when the client's connection is lost.
  void close(bool abandoned = false) {
    loop_.call([&] {
      if (session_ && abandoned) session_->abandoned();
      session_.reset();
    });
  }

  template <typename Result>
  using Started = std::shared_future<Result>;

  Started<Outcome> startWrite(std::string bytes, bool end = true,
                              std::chrono::milliseconds timeout = 2s) {
    return start<Outcome>(
        [=, this](auto done) { session_->write(bytes, end, Clock::now() + timeout, done); });
  }
  Started<ReadResult> startRead(std::size_t max = 4096, int termChar = -1,
                                std::chrono::milliseconds timeout = 2s) {
    return start<ReadResult>(
        [=, this](auto done) { session_->read(max, termChar, Clock::now() + timeout, done); });
  }

  Outcome write(std::string bytes, bool end = true, std::chrono::milliseconds timeout = 2s) {
    return wait(startWrite(std::move(bytes), end, timeout));
  }
  ReadResult read(std::size_t max = 4096, int termChar = -1,
                  std::chrono::milliseconds timeout = 2s) {
    return wait(startRead(max, termChar, timeout));
  }
  // A line and its reply's bytes ("" when the read did not end ok).
  std::string query(const std::string& line, std::chrono::milliseconds timeout = 2s) {
    if (write(line) != Outcome::ok) return "<write failed>";
    const ReadResult r = read(4096, -1, timeout);
    return r.outcome == Outcome::ok ? r.bytes : "";
  }
  std::pair<Outcome, std::uint8_t> statusByte(std::chrono::milliseconds timeout = 2s) {
    return wait(start<std::pair<Outcome, std::uint8_t>>([=, this](auto done) {
      session_->readStatusByte(Clock::now() + timeout,
                               [done](Outcome o, std::uint8_t b) { done(std::make_pair(o, b)); });
    }));
  }
  Started<Outcome> startClear(std::chrono::milliseconds timeout = 2s) {
    return start<Outcome>([=, this](auto done) { session_->clear(Clock::now() + timeout, done); });
  }
  Outcome clear(std::chrono::milliseconds timeout = 2s) { return wait(startClear(timeout)); }
  Outcome trigger(std::chrono::milliseconds timeout = 2s) {
    return wait(
        start<Outcome>([=, this](auto done) { session_->trigger(Clock::now() + timeout, done); }));
  }
  Outcome remoteLocal(int mode, std::chrono::milliseconds timeout = 2s) {
    return wait(start<Outcome>(
        [=, this](auto done) { session_->remoteLocal(mode, Clock::now() + timeout, done); }));
  }
  void cancel() {
    loop_.call([&] { session_->cancel(); });
  }

  // The service requests the device reported to this session, waiting up to
  // `bound` for at least `count` of them.
  std::vector<std::uint8_t> serviceRequests(std::size_t count = 0,
                                            std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return serviceBytes_.size() >= count; });
    return serviceBytes_;
  }

  template <typename Result>
  static Result wait(const Started<Result>& started) {
    if (started.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion within 10 s";
      return Result{};
    }
    return started.get();
  }

 private:
  // Makes a request on the loop; its completion fulfils the future.
  template <typename Result, typename Make>
  Started<Result> start(Make make) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto state = std::make_shared<std::atomic<int>>(0);  // 1 inside the call, 2 completed
    Started<Result> future = promise->get_future().share();
    loop_.call([&] {
      state->store(1);
      make([this, promise, state](Result r) {
        if (!loop_.onLoop()) ADD_FAILURE() << "a completion ran off the session's executor";
        const int was = state->exchange(2);
        if (was == 1) ADD_FAILURE() << "a completion ran inside the call that made the request";
        if (was == 2) return ADD_FAILURE() << "a second completion of one request";
        promise->set_value(std::move(r));
      });
      int inside = 1;
      state->compare_exchange_strong(inside, 0);
    });
    return future;
  }

  TestLoop& loop_;
  std::unique_ptr<server::DeviceSession> session_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> serviceBytes_;
};

}  // namespace kelox::test
