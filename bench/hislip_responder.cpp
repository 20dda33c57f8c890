// The smallest HiSLIP server, for benchmarks: the handshake of both
// channels, then on the sync channel a query line "<header>?" answered
// "<header> 12.500\n", "*ESR?" answered "0\n", other lines nothing; on the
// async channel the maximum message size, the status byte (0) and device
// clear. One blocking thread per connection, no locks: what HiSLIP costs a
// server and nothing more.
//   bench_hislip_responder      prints TCPIP0::127.0.0.1::hislip0,<port>::INSTR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "hislip/hislip_codec.hpp"

namespace {

using namespace kelox::hislip;

std::atomic<std::uint16_t> nextSession{1};

bool send(int fd, Type t, std::uint8_t control, std::uint32_t parameter, std::string_view payload = {}) {
  const auto m = message(t, control, parameter, payload);
  return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
}

// The answer to one message's lines.
std::string answer(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line == "*ESR?") {
      out += "0\n";
    } else if (!line.empty() && line.back() == '?') {
      out.append(line.substr(0, line.size() - 1)).append(" 12.500\n");
    }
  }
  return out;
}

void serve(int fd) {
  Framer f(1u << 20);
  Header h;
  std::string partial;
  while (true) {
    while (f.next(&h) != Framer::Result::message) {
      std::uint8_t* room = f.reserve(65536);
      const ssize_t n = ::recv(fd, room, 65536, 0);
      f.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
    }
    bool ok = true;
    switch (static_cast<Type>(h.type)) {
      case Type::initialize:
        ok = send(fd, Type::initializeResponse, 0, initializeParameter(version11, nextSession++));
        break;
      case Type::asyncInitialize: ok = send(fd, Type::asyncInitializeResponse, 0, 0x4252); break;
      case Type::asyncMaximumMessageSize:
        ok = send(fd, Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(1u << 20));
        break;
      case Type::asyncStatusQuery: ok = send(fd, Type::asyncStatusResponse, 0, 0); break;
      case Type::asyncDeviceClear: ok = send(fd, Type::asyncDeviceClearAcknowledge, 0, 0); break;
      case Type::deviceClearComplete: ok = send(fd, Type::deviceClearAcknowledge, h.control, 0); break;
      case Type::data: partial += f.payload(); break;
      case Type::dataEnd: {
        partial += f.payload();
        const std::string reply = answer(partial);
        partial.clear();
        if (!reply.empty()) ok = send(fd, Type::dataEnd, 0, h.parameter, reply);
        break;
      }
      default: break;
    }
    if (!ok) break;
  }
  ::close(fd);
}

}  // namespace

int main() {
  const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 64) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("bench_hislip_responder");
    return 1;
  }
  std::printf("TCPIP0::127.0.0.1::hislip0,%u::INSTR\n", ntohs(a.sin_port));
  std::fflush(stdout);
  while (true) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}
