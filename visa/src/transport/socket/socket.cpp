// TCPIP SOCKET: raw TCP. Raw TCP has no END; a peer that closes is
// VI_ERROR_CONN_LOST.
//
// The connect waits in poll() on a non-blocking socket; once connected the
// socket is blocking. A write sends with MSG_DONTWAIT and waits in poll()
// against its deadline; a read is one blocking recv() bounded by
// SO_RCVTIMEO, so a reply that is on its way costs one system call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "transport/socket/socket.hpp"

#include "transport/fd_io.hpp"
#include "transport/resource_name.hpp"

namespace kelox::visa {
namespace {

class TcpipSocket final : public Transport {
 public:
  TcpipSocket(int fd, std::string address, std::string hostName, ViUInt16 port)
      : fd_(fd), address_(std::move(address)), hostName_(std::move(hostName)), port_(port) {}
  ~TcpipSocket() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    // Once the peer has closed, a send may still land in the kernel's buffer;
    // report the loss instead of a write that reaches no one.
    if (fd_ < 0 || peerClosed_) return VI_ERROR_CONN_LOST;
    const ViStatus status = fd_io::writeAll(fd_, fd_io::Kind::socket, data, count, deadline, written);
    if (status == VI_ERROR_CONN_LOST) peerClosed_ = true;
    return status;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool*) override {
    *got = 0;
    if (fd_ < 0) return VI_ERROR_CONN_LOST;
    while (true) {
      // An expired deadline (VI_TMO_IMMEDIATE among them) takes only what
      // has arrived; otherwise recv() waits at most the time left.
      const int waitMs = deadline.pollTimeout();
      int flags = 0;
      if (waitMs == 0) {
        flags = MSG_DONTWAIT;
      } else if (!setReceiveTimeout(waitMs)) {
        return VI_ERROR_IO;
      }
      const ssize_t n = ::recv(fd_, buffer, max, flags);
      if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return VI_SUCCESS;
      }
      // Orderly close by the peer, or interrupt() shutting the socket down
      // under a waiting read.
      if (n == 0) return lost();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The time-out rounds up, so this is normally past the deadline; if
        // the kernel's timer ended a little early, wait the rest.
        if (deadline.expired()) return VI_ERROR_TMO;
        continue;
      }
      const ViStatus status = fd_io::statusOf(errno);
      return status == VI_ERROR_CONN_LOST ? lost() : status;
    }
  }

  // One non-blocking recv() when nothing is there (the common case); a
  // full scratch buffer asks for one more, up to a bound, so that a peer
  // streaming without pause cannot hold the caller here.
  std::size_t discardInput() override {
    if (fd_ < 0) return 0;
    ViByte scratch[4096];
    std::size_t dropped = 0;
    for (int round = 0; round < maxDiscardRounds; ++round) {
      const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0) peerClosed_ = true;
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < sizeof scratch) break;
    }
    return dropped;
  }

  // viClear: nothing sent before the clear may be read after it, also
  // bytes still on their way. Input is dropped until the line has been
  // quiet for clearQuietMs, for at most clearMaxMs (and the call's deadline).
  ViStatus clear(const Deadline& deadline) override {
    const ViUInt32 left = deadline.infinite() ? clearMaxMs
                                              : static_cast<ViUInt32>(deadline.pollTimeout());
    const Deadline bound = Deadline::after(left < clearMaxMs ? left : clearMaxMs);
    while (fd_ >= 0 && !peerClosed_) {
      discardInput();
      const int wait = bound.pollTimeout();
      if (wait == 0) break;
      // Quiet for clearQuietMs by the clock: a signal neither ends the
      // wait early nor starts it again.
      const Deadline quiet = Deadline::after(wait < clearQuietMs ? wait : clearQuietMs);
      int n;
      do {
        pollfd p{fd_, POLLIN, 0};
        n = ::poll(&p, 1, quiet.pollTimeout());
      } while (n < 0 && errno == EINTR && !quiet.expired());
      if (n <= 0) break;
    }
    return VI_SUCCESS;
  }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    switch (attr) {
      case VI_ATTR_TCPIP_ADDR: value->text = address_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_HOSTNAME: value->text = hostName_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_PORT: value->number = port_; return VI_SUCCESS;
      case VI_ATTR_TCPIP_NODELAY: value->number = optionOn(IPPROTO_TCP, TCP_NODELAY); return VI_SUCCESS;
      case VI_ATTR_TCPIP_KEEPALIVE: value->number = optionOn(SOL_SOCKET, SO_KEEPALIVE); return VI_SUCCESS;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    switch (attr) {
      case VI_ATTR_TCPIP_NODELAY: return setOption(IPPROTO_TCP, TCP_NODELAY, value != 0);
      case VI_ATTR_TCPIP_KEEPALIVE: return setOption(SOL_SOCKET, SO_KEEPALIVE, value != 0);
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  // The descriptor stays open until close(), which runs after this.
  void interrupt() override {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Bounds the next blocking recv() to waitMs milliseconds (-1: no bound,
  // as from Deadline::pollTimeout). The option is set only when it changes:
  // with one session time-out, successive reads nearly always ask for the
  // same whole number of milliseconds, so a read stays one system call.
  bool setReceiveTimeout(int waitMs) {
    if (waitMs == receiveTimeoutMs_) return true;
    timeval tv{};  // all zero: recv() waits for ever
    if (waitMs > 0) {
      tv.tv_sec = waitMs / 1000;
      tv.tv_usec = (waitMs % 1000) * 1000;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    receiveTimeoutMs_ = waitMs;
    return true;
  }
  ViStatus lost() {
    peerClosed_ = true;
    return VI_ERROR_CONN_LOST;
  }
  ViAttrState optionOn(int level, int option) const {
    int on = 0;
    socklen_t len = sizeof on;
    if (fd_ < 0 || ::getsockopt(fd_, level, option, &on, &len) != 0) return VI_FALSE;
    return on ? VI_TRUE : VI_FALSE;
  }
  ViStatus setOption(int level, int option, bool on) {
    const int v = on ? 1 : 0;
    if (fd_ < 0) return VI_ERROR_CONN_LOST;
    return ::setsockopt(fd_, level, option, &v, sizeof v) == 0 ? VI_SUCCESS
                                                               : VI_ERROR_NSUP_ATTR_STATE;
  }

  static constexpr int maxDiscardRounds = 16;
  static constexpr int clearQuietMs = 20;
  static constexpr ViUInt32 clearMaxMs = 200;

  int fd_;
  std::string address_;
  std::string hostName_;
  ViUInt16 port_;
  bool peerClosed_ = false;  // the peer closed or reset the connection
  // The SO_RCVTIMEO last set, in the terms of setReceiveTimeout(); a new
  // socket has none (-1).
  int receiveTimeoutMs_ = -1;
};

const char* connectFailure(int err) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ETIMEDOUT: return "connect timed out";
    default: return "connect failed";
  }
}

// Connects one address before the deadline: VI_SUCCESS with *fd, VI_ERROR_TMO,
// or VI_ERROR_RSRC_NFOUND (refused, unreachable), with the reason in *why.
ViStatus connectOne(const addrinfo& ai, const Deadline& deadline, int* fd, OpenFailure* why) {
  const int s = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         ai.ai_protocol);
  if (s < 0) {
    why->reason = fd_io::reasonOf(errno);
    return fd_io::systemStatusOf(errno);
  }
  if (::connect(s, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      why->reason = connectFailure(errno);
      ::close(s);
      return VI_ERROR_RSRC_NFOUND;
    }
    const fd_io::Wait ready = fd_io::waitFor(s, POLLOUT, deadline);
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == fd_io::Wait::timeout) {
      why->reason = "connect timed out";
      ::close(s);
      return VI_ERROR_TMO;
    }
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      why->reason = connectFailure(err);
      ::close(s);
      return VI_ERROR_RSRC_NFOUND;
    }
  }
  *fd = s;
  return VI_SUCCESS;
}



}  // namespace

std::string numericAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  char text[NI_MAXHOST] = "";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST);
  }
  return text;
}

int connectTcp(const std::string& host, ViUInt16 portNumber, bool ipv6Literal,
               const Deadline& deadline, OpenFailure* why) {
  addrinfo hints{};
  hints.ai_family = ipv6Literal ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (ipv6Literal ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const std::string port = std::to_string(portNumber);
  const int found = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if ((found == EAI_SYSTEM && fd_io::outOfResources(errno)) || found == EAI_MEMORY) {
    // The look-up itself ran out (of descriptors, of memory): the host may well be there.
    const int err = found == EAI_MEMORY ? ENOMEM : errno;
    why->status = fd_io::systemStatusOf(err);
    why->reason = fd_io::reasonOf(err);
    return -1;
  }
  if (found != 0 || list == nullptr) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = found == EAI_NONAME || found == EAI_NODATA ? "no such host" : "host look-up failed";
    return -1;
  }
  int fd = -1;
  ViStatus st = VI_ERROR_RSRC_NFOUND;
  for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    st = connectOne(*ai, deadline, &fd, why);
    if (st == VI_ERROR_TMO) break;
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    why->status = st;
    return -1;
  }
  // Blocking from here on: reads wait in recv() itself (see TcpipSocket::read).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    why->status = VI_ERROR_SYSTEM_ERROR;
    why->reason = "socket mode";
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small commands go out at once
  return fd;
}

std::unique_ptr<Transport> openTcpStream(const std::string& host, ViUInt16 port,
                                         const Deadline& deadline, OpenFailure* why) {
  const int fd = connectTcp(host, port, false, deadline, why);
  if (fd < 0) return nullptr;
  return std::make_unique<TcpipSocket>(fd, numericAddress(fd), host, port);
}

namespace {

struct SocketAddress final : TransportAddress {
  TcpipHost host;
  ViUInt16 port = 0;
};

std::unique_ptr<Transport> openSocket(const ResourceName& name, const Deadline& deadline,
                                      OpenFailure* why) {
  const auto& a = name.addressAs<SocketAddress>();
  const int fd = connectTcp(a.host.host, a.port, a.host.ipv6Literal, deadline, why);
  if (fd < 0) return nullptr;
  // The host name is the one the resource name gave (no reverse look-up).
  return std::make_unique<TcpipSocket>(fd, numericAddress(fd), a.host.host, a.port);
}

// TCPIP[board]::host::port::SOCKET
NameMatch parseSocket(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  if (!grammar::equalsNoCase(parts.back(), "SOCKET")) return NameMatch::notMine;
  if (parts.count != 4) return NameMatch::invalid;
  auto a = std::make_shared<SocketAddress>();
  std::string prefix;
  if (!grammar::parseTcpipHost(boardText, parts, r, &a->host, &prefix)) return NameMatch::invalid;
  unsigned port = 0;
  if (!grammar::parseNumber(parts[2], 0xFFFF, &port) || port == 0) return NameMatch::invalid;
  a->port = static_cast<ViUInt16>(port);
  r->address = std::move(a);
  r->rsrcClass = "SOCKET";
  r->canonical = prefix + std::to_string(port) + "::SOCKET";
  return NameMatch::matched;
}

constexpr TransportAttribute socketAttributes[] = {
    {VI_ATTR_TCPIP_ADDR, AttrType::text, false},
    {VI_ATTR_TCPIP_HOSTNAME, AttrType::text, false},
    {VI_ATTR_TCPIP_PORT, AttrType::u16, false},
    {VI_ATTR_TCPIP_NODELAY, AttrType::boolean, true},
    {VI_ATTR_TCPIP_KEEPALIVE, AttrType::boolean, true},
};

}  // namespace

const TransportEntry socketTransport = {
    .name = "TCPIP SOCKET",
    .prefix = "TCPIP",
    .instanceName = "TCP/IP socket",
    .parse = parseSocket,
    .open = openSocket,
    // Raw TCP has no END to suppress or honour.
    .defaults = {.termCharEn = false, .suppressEndEn = true},
    .attributes = socketAttributes,
    .discover = nullptr,  // no discovery on a raw socket
};

}  // namespace kelox::visa
