// A scripted device for the server layer's own tests: every line written
// is recorded, and a line found in the script is answered with its reply
// (the replies of the lines one write completes are one message, ended by
// END, as the simulated supply does). Nothing else is answered: a read
// then waits for its deadline. Lives on the loop it is opened with.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/device.hpp"

namespace kelox::test {

class FakeDevice final : public server::Device {
 public:
  explicit FakeDevice(std::map<std::string, std::string> script) : script_(std::move(script)) {}
  server::Identity identity() const override { return {"KELOX-TEST", "FAKE", "F0001", "0.1"}; }
  std::unique_ptr<server::DeviceSession> open(server::Executor& loop,
                                              std::function<void(std::uint8_t)>) override;
  // Lines written, by every session; read on the loop thread or once it has stopped.
  const std::vector<std::string>& lines() const { return lines_; }
  // Sessions whose client went without closing them (abandoned()); any thread.
  int abandoned() const { return abandoned_.load(); }

 private:
  class Session;
  std::map<std::string, std::string> script_;
  std::vector<std::string> lines_;
  std::atomic<int> abandoned_{0};
};

class FakeDevice::Session final : public server::DeviceSession {
 public:
  Session(FakeDevice& d, server::Executor& loop) : device_(d), loop_(loop) {}
  ~Session() override { *alive_ = false; }

  void write(std::string bytes, bool end, server::Deadline,
             std::function<void(server::Outcome)> done) override {
    partial_ += bytes;
    if (end && !partial_.empty() && partial_.back() != '\n') partial_ += '\n';
    std::string reply;
    for (std::size_t at; (at = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, at);
      partial_.erase(0, at + 1);
      device_.lines_.push_back(line);
      if (const auto it = device_.script_.find(line); it != device_.script_.end())
        reply += it->second;
    }
    if (!reply.empty()) output_.push_back(std::move(reply));
    post([done = std::move(done)] { done(server::Outcome::ok); });
    serve();
  }
  void read(std::size_t max, int, server::Deadline deadline,
            std::function<void(server::ReadResult)> done) override {
    read_ = Read{max, deadline, std::move(done)};
    ++generation_;
    serve();
  }
  void readStatusByte(server::Deadline,
                      std::function<void(server::Outcome, std::uint8_t)> done) override {
    const std::uint8_t stb = output_.empty() ? 0 : 0x10;
    post([done = std::move(done), stb] { done(server::Outcome::ok, stb); });
  }
  void clear(server::Deadline, std::function<void(server::Outcome)> done) override {
    output_.clear();
    partial_.clear();
    end(server::Outcome::cleared);
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void trigger(server::Deadline, std::function<void(server::Outcome)> done) override {
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void remoteLocal(int, server::Deadline, std::function<void(server::Outcome)> done) override {
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void cancel() override { end(server::Outcome::cancelled); }
  bool awaitingReply() const override { return !output_.empty(); }
  void abandoned() override { ++device_.abandoned_; }

 private:
  struct Read {
    std::size_t max;
    server::Deadline deadline;
    std::function<void(server::ReadResult)> done;
  };
  void post(std::function<void()> fn) {
    loop_.post([alive = alive_, fn = std::move(fn)] {
      if (*alive) fn();
    });
  }
  void serve() {
    if (!read_) return;
    if (!output_.empty()) {
      server::ReadResult r;
      std::string& front = output_.front();
      r.bytes = front.substr(0, read_->max);
      front.erase(0, r.bytes.size());
      r.end = front.empty();
      if (r.end) output_.erase(output_.begin());
      auto done = std::move(read_->done);
      read_.reset();
      return post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
    }
    if (server::Clock::now() >= read_->deadline) return end(server::Outcome::timedOut);
    loop_.postAt(read_->deadline, [this, alive = alive_, g = generation_] {
      if (*alive && g == generation_) serve();
    });
  }
  void end(server::Outcome o) {
    if (!read_) return;
    auto done = std::move(read_->done);
    read_.reset();
    server::ReadResult r;
    r.outcome = o;
    post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }

  FakeDevice& device_;
  server::Executor& loop_;
  std::string partial_;
  std::vector<std::string> output_;
  std::optional<Read> read_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline std::unique_ptr<server::DeviceSession> FakeDevice::open(server::Executor& loop,
                                                               std::function<void(std::uint8_t)>) {
  return std::make_unique<Session>(*this, loop);
}

}  // namespace kelox::test
