#include "rpc_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace kelox::sim::vxi11 {

namespace {

// A client that takes no reply within this long is cut off.
constexpr int sendWaitMs = 5000;

// Waits for fd or the stop descriptor: true when fd is ready. A signal
// does not start the time-out again.
bool waitReady(int fd, short events, int stopFd, int timeoutMs = -1) {
  pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    const int n = poll(p, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || p[1].revents) return false;
    return true;
  }
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes, int stopFd) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitReady(fd, POLLOUT, stopFd, sendWaitMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& callRecord,
                                 CallHandler& handler, bool framed) {
  rpc::Reader args(callRecord.data(), callRecord.size());
  rpc::CallHeader h;
  if (!rpc::getCallHeader(args, &h)) return {};
  std::vector<std::uint8_t> body;
  rpc::Writer result(body);
  const rpc::AcceptStat stat = handler.call(h, args, result);
  if (handler.dropNow) return {};
  std::vector<std::uint8_t> reply = framed ? rpc::newRecord() : std::vector<std::uint8_t>();
  rpc::Writer w(reply);
  rpc::putReplyHeader(w, h.xid, stat, handler.version);
  if (stat == rpc::acceptSuccess) reply.insert(reply.end(), body.begin(), body.end());
  if (framed) rpc::putRecordMark(reply);
  return reply;
}

void RpcServer::start(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, body = std::move(body)]() mutable {
    body();
    body = nullptr;  // what it holds goes before join() may return
    std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  }).detach();
}

void RpcServer::serveTcp(int fd, HandlerFactory make) {
  start([this, fd, make = std::move(make)] { acceptLoop(fd, make); });
}

void RpcServer::serveUdp(int fd, HandlerFactory make) {
  start([this, fd, make = std::move(make)] { udpLoop(fd, make); });
}

void RpcServer::join() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

void RpcServer::acceptLoop(int listenFd, HandlerFactory make) {
  while (waitReady(listenFd, POLLIN, stopFd_)) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (connections_ >= maxConnections_) {
        close(fd);  // over the cap: an orderly close
        continue;
      }
      ++connections_;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::shared_ptr<CallHandler> handler = make();
    start([this, fd, handler] {
      serveConnection(fd, *handler);
      close(fd);
      std::lock_guard lock(mutex_);
      --connections_;
    });
  }
  close(listenFd);
}

void RpcServer::serveConnection(int fd, CallHandler& handler) {
  std::vector<std::uint8_t> in, record;
  std::vector<std::uint8_t> buffer(16384);
  while (waitReady(fd, POLLIN, stopFd_)) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    in.insert(in.end(), buffer.begin(), buffer.begin() + n);
    while (true) {
      const rpc::RecordStatus taken = rpc::takeRecord(in, rpc::maxRecord, &record);
      if (taken == rpc::RecordStatus::tooLong) return;
      if (taken == rpc::RecordStatus::incomplete) break;
      const std::vector<std::uint8_t> reply = answer(record, handler, true);
      if (reply.empty() || !sendAll(fd, reply, stopFd_) || handler.hangUp) return;
    }
  }
}

void RpcServer::udpLoop(int fd, HandlerFactory make) {
  std::vector<std::uint8_t> datagram(65536);
  while (waitReady(fd, POLLIN, stopFd_)) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    const std::vector<std::uint8_t> call(datagram.begin(), datagram.begin() + n);
    std::unique_ptr<CallHandler> handler = make();
    const std::vector<std::uint8_t> reply = answer(call, *handler, false);
    if (!reply.empty()) {
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  close(fd);
}

}  // namespace kelox::sim::vxi11
