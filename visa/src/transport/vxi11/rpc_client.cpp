#include "transport/vxi11/rpc_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "transport/socket/socket.hpp"

namespace kelox::visa {

using namespace kelox::rpc;

namespace {

// Bytes asked of the kernel per receive while a reply comes in.
constexpr std::size_t receiveChunk = 16384;

// 1 ready, 0 deadline passed, -1 error.
int waitFor(int fd, short events, const Deadline& deadline) {
  pollfd p{fd, events, 0};
  while (true) {
    const int n = ::poll(&p, 1, deadline.pollTimeout());
    if (n > 0) return 1;
    if (n == 0) {
      if (deadline.expired()) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace

ViStatus RpcClient::sendAll(const std::vector<std::uint8_t>& message, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n =
        ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = waitFor(fd_, POLLOUT, deadline);
      if (ready == 0) {
        // Part of a record went out: the stream can no longer be followed.
        if (sent > 0) broken_ = true;
        return sent > 0 ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
      }
      if (ready > 0) continue;
    }
    broken_ = true;
    return VI_ERROR_CONN_LOST;
  }
  return VI_SUCCESS;
}

// A blocking receive bounded by the socket's receive time-out. It is set
// again only when it would outlast the deadline by more than this slack
// (well inside the margin a call's deadline has over the device's own
// time-out); one that ends sooner leaves the rest of the wait to poll.
constexpr int receiveTimeoutSlackMs = 20;

bool RpcClient::boundReceive(const Deadline& deadline) {
  const int left = deadline.infinite() ? 0 : std::max(deadline.pollTimeout(), 1);
  const bool fits = deadline.infinite()
                        ? receiveTimeoutMs_ == 0
                        : receiveTimeoutMs_ > 0 && receiveTimeoutMs_ <= left + receiveTimeoutSlackMs;
  if (fits) return true;
  const timeval tv{left / 1000, (left % 1000) * 1000};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  receiveTimeoutMs_ = left;
  return true;
}

ViStatus RpcClient::receiveMore(const Deadline& deadline) {
  const std::size_t at = in_.size();
  in_.resize(at + receiveChunk);
  ssize_t n = -1;
  bool wait = true;  // still to wait for the first bytes with poll
  // With nothing buffered (a call's reply not begun) the wait is recv
  // itself: one system call where poll and recv are two. A signal ends it
  // early (a receive time-out is never restarted); the time-out is then set
  // again from what is left, so signals never lengthen the wait.
  if (at == 0) {
    while (!deadline.expired() && boundReceive(deadline)) {
      n = ::recv(fd_, in_.data(), receiveChunk, 0);
      if (n >= 0 || errno != EINTR) {
        wait = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // the receive time-out
        break;
      }
    }
  }
  if (wait) {
    const int ready = waitFor(fd_, POLLIN, deadline);
    if (ready == 0) {
      in_.resize(at);
      return VI_ERROR_TMO;
    }
    n = -1;
    if (ready > 0) {
      do {
        n = ::recv(fd_, in_.data() + at, receiveChunk, MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
    }
  }
  in_.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) return VI_SUCCESS;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return VI_SUCCESS;
  broken_ = true;  // closed by the peer, reset, or shut down by interrupt()
  return VI_ERROR_CONN_LOST;
}

ViStatus RpcClient::exchange(const std::vector<std::uint8_t>& message, std::uint32_t xid,
                             const Deadline& deadline, Reader* result) {
  if (!connected()) return VI_ERROR_CONN_LOST;
  ViStatus status = sendAll(message, deadline);
  if (status != VI_SUCCESS) return status;
  while (true) {
    const RecordStatus taken = takeRecord(in_, maxRecord, &reply_);
    if (taken == RecordStatus::tooLong) {
      broken_ = true;
      return VI_ERROR_CONN_LOST;
    }
    if (taken == RecordStatus::incomplete) {
      // Checked here too, not only while waiting: a peer that keeps sending
      // (fragments, or replies to other calls) never lets a wait begin.
      if (deadline.expired()) return VI_ERROR_TMO;
      status = receiveMore(deadline);
      if (status != VI_SUCCESS) return status;
      continue;
    }
    Reader r(reply_.data(), reply_.size());
    const ReplyHeader h = getReplyHeader(r);
    if (h.xid != xid) continue;  // a late reply to an earlier call
    if (h.status != ReplyStatus::success) return VI_ERROR_IO;
    *result = r;
    return VI_SUCCESS;
  }
}

void RpcClient::interrupt() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void RpcClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint16_t portMapperPort() {
  const char* text = std::getenv("KELOX_VXI11_PORTMAPPER_PORT");
  if (text == nullptr || *text == '\0') return portmapPort;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v == 0 || v > 65535) return portmapPort;
  return static_cast<std::uint16_t>(v);
}

ViStatus portMapperGetPort(const std::string& host, bool ipv6Literal, std::uint16_t portMapper,
                           std::uint32_t prog, std::uint32_t vers, const Deadline& deadline,
                           std::uint16_t* port, OpenFailure* why) {
  const int fd = connectTcp(host, portMapper, ipv6Literal, deadline, why);
  if (fd < 0) return why->status;
  RpcClient pm(fd);
  Reader r(nullptr, 0);
  const ViStatus status = pm.call(
      portmapProgram, portmapVersion, pmapGetPort,
      [&](Writer& w) { w.u32(prog).u32(vers).u32(ipProtoTcp).u32(0); }, deadline, &r);
  if (status != VI_SUCCESS) {
    why->reason = "port mapper did not answer";
    return status;
  }
  const std::uint32_t p = r.u32();
  if (!r.ok() || p > 65535) {
    why->reason = "port mapper answer malformed";
    return VI_ERROR_IO;
  }
  *port = static_cast<std::uint16_t>(p);
  return VI_SUCCESS;
}

}  // namespace kelox::visa
