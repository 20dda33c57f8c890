// A scripted Prologix adapter on a loopback port, for the exact bytes the
// GPIB transport sends: it keeps everything received, answers "++ver", and
// answers each "++read eoi" and "++spoll ..." line with the next reply
// scripted for it (nothing when none is left, as an adapter after its read
// time-out). It counts the segments with data that came (the sends of a
// client with TCP_NODELAY).
#pragma once

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kelox::test {

class FakeAdapter {
 public:
  FakeAdapter() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 4);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeAdapter() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }

  std::string declaration() const { return "0=prologix:tcp:127.0.0.1:" + std::to_string(port_); }
  void scriptRead(std::string reply) {
    std::lock_guard lock(m_);
    reads_.push_back(std::move(reply));
  }
  void scriptPoll(std::string reply) {
    std::lock_guard lock(m_);
    polls_.push_back(std::move(reply));
  }
  // The next n bytes received (fewer when they do not come within 5 s).
  std::string received(std::size_t n) {
    std::unique_lock lock(m_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
    std::string r = received_.substr(0, n);
    received_.erase(0, n);
    return r;
  }
  // Everything received so far.
  std::string received() {
    std::lock_guard lock(m_);
    return std::exchange(received_, std::string());
  }
  // TCP segments with data received on the connection so far.
  unsigned dataSegments() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    const int fd = fd_.load();
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_data_segs_in;
  }

 private:
  void run() {
    int fd = -1;
    std::string line;
    while (!stop_) {
      fd_ = fd;
      pollfd p{fd < 0 ? listen_ : fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (fd < 0) {
        fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        fd_ = -1;
        close(fd);
        fd = -1;
        continue;
      }
      std::lock_guard lock(m_);
      received_.append(buffer, static_cast<std::size_t>(n));
      arrived_.notify_all();
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line.push_back(buffer[i]);
          continue;
        }
        std::deque<std::string>* script = nullptr;
        std::string answer;
        if (line == "++ver") answer = "fake adapter\r\n";
        if (line == "++read eoi") script = &reads_;
        if (line.rfind("++spoll", 0) == 0) script = &polls_;
        if (script != nullptr && !script->empty()) {
          answer = script->front();
          script->pop_front();
        }
        if (!answer.empty()) (void)!write(fd, answer.data(), answer.size());
        line.clear();
      }
    }
    fd_ = -1;
    if (fd >= 0) close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable arrived_;
  std::string received_;
  std::deque<std::string> reads_, polls_;
  std::thread thread_;
};

}  // namespace kelox::test
