#include "rpc_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rpc/rpc_server_loop.hpp"

namespace kelox::sim::vxi11 {

namespace {

// A client that takes no reply within this long is cut off.
constexpr int sendWaitMs = 5000;
// How long the accept loop rests when the process is out of descriptors.
constexpr int descriptorRetryMs = 50;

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

}  // namespace

std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& callRecord,
                                 CallHandler& handler, bool framed) {
  rpc::Reader args(callRecord.data(), callRecord.size());
  rpc::CallHeader h;
  if (!rpc::getCallHeader(args, &h)) return {};
  std::vector<std::uint8_t> result;
  rpc::Writer out(result);
  const rpc::AcceptStat stat = handler.call(h, args, out);
  if (handler.dropNow) return {};
  return rpc::replyRecord(h.xid, stat, result, handler.version, framed);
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

void RpcServer::serveTcp(int fd, int maxConnections, HandlerFactory make) {
  start(
      [this, fd, maxConnections, make = std::move(make)] { acceptLoop(fd, maxConnections, make); });
}

void RpcServer::serveUdp(int fd, HandlerFactory make) {
  start([this, fd, make = std::move(make)] { udpLoop(fd, make); });
}

void RpcServer::join() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

void RpcServer::acceptLoop(int listenFd, int maxConnections, HandlerFactory make) {
  // Each service counts its own connections, so a flood on one (the port
  // mapper, say) leaves the others their places.
  auto connections = std::make_shared<int>(0);  // guarded by mutex_
  while (waitReady(listenFd, POLLIN, stopFd_)) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the waiting connection stays queued; try again
      // shortly instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd stop{stopFd_, POLLIN, 0};
        poll(&stop, 1, descriptorRetryMs);
      }
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (*connections >= maxConnections) {
        close(fd);  // over the cap: an orderly close
        continue;
      }
      ++*connections;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::shared_ptr<CallHandler> handler = make();
    start([this, fd, handler, connections] {
      serveConnection(fd, *handler);
      close(fd);
      std::lock_guard lock(mutex_);
      --*connections;
    });
  }
  close(listenFd);
}

void RpcServer::serveConnection(int fd, CallHandler& handler) {
  // The idle time counts from the last reply: a call under way is no idleness.
  const int idleMs = idleTimeoutMs_ > 0 ? idleTimeoutMs_ : -1;
  const auto ready = [&](int socket, short events) {
    return waitReady(socket, events, stopFd_, events == POLLIN ? idleMs : sendWaitMs);
  };
  rpc::serveRecords(fd, ready, [&](const std::vector<std::uint8_t>& record) {
    const std::vector<std::uint8_t> reply = answer(record, handler, true);
    return !reply.empty() && rpc::sendAll(fd, reply, ready) && !handler.hangUp;
  });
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
