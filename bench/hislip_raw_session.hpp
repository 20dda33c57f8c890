// A raw HiSLIP client for benchmarks: one session (both channels) to a
// loopback port, DataEnd messages with the right ids and the RMT-delivered
// bit, blocking I/O, nothing else. What HiSLIP costs a client and nothing
// more; the control and reference rows of the HiSLIP comparison.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "hislip/hislip_codec.hpp"

namespace kelox::bench {

// Runs one synchronous session over two sockets: open() must succeed before write() or read(),
// since it negotiates both channels. After that only the sync channel carries traffic, and the
// async one just stays open until the destructor closes both. A failed open() also leaves its
// sockets to the destructor.
class RawHislipSession {
 public:
  ~RawHislipSession() {
    if (sync_ >= 0) ::close(sync_);
    if (async_ >= 0) ::close(async_);
  }

  bool open(std::uint16_t port, std::string_view subAddress = "hislip0") {
    using namespace kelox::hislip;
    sync_ = connectTo(port);
    if (sync_ < 0 || !send(sync_, Type::initialize, 0, initializeParameter(version11, 0x5257), subAddress)) return false;
    Header h;
    if (!next(sync_, syncIn_, &h) || h.type != std::uint8_t(Type::initializeResponse)) return false;
    async_ = connectTo(port);
    // The server's reply carries the session id in its low 16 bits; echoing it here ties the
    // second connection to the first, so the sync handshake has to finish first.
    if (async_ < 0 || !send(async_, Type::asyncInitialize, 0, lower16(h.parameter))) return false;
    if (!next(async_, asyncIn_, &h) || h.type != std::uint8_t(Type::asyncInitializeResponse)) return false;
    if (!send(async_, Type::asyncMaximumMessageSize, 0, 0, u64Payload(1u << 20))) return false;
    return next(async_, asyncIn_, &h) && h.type == std::uint8_t(Type::asyncMaximumMessageSizeResponse);
  }

  // One message with END.
  bool write(std::string_view line) {
    using namespace kelox::hislip;
    // Only the first message after a complete response carries the bit. In a set, "USET" sends it
    // if a read() came before, and "*ESR?" sends 0.
    const bool ok = send(sync_, Type::dataEnd, rmt_ ? rmtDelivered : 0, id_, line);
    rmt_ = false;
    // HiSLIP message ids advance by two, so a set of two messages moves id_ by 4.
    id_ += 2;
    return ok;
  }
  // One response, to its DataEnd.
  bool read() {
    using namespace kelox::hislip;
    Header h;
    // Other message types are skipped and payloads are never examined, so true means a response
    // ended, not that its text was right.
    do {
      if (!next(sync_, syncIn_, &h)) return false;
    } while (h.type != std::uint8_t(Type::dataEnd));
    rmt_ = true;
    return true;
  }

 private:
  static int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static bool send(int fd, kelox::hislip::Type t, std::uint8_t control, std::uint32_t parameter,
                   std::string_view payload = {}) {
    const auto m = kelox::hislip::message(t, control, parameter, payload);
    // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that ends the
    // process. A short send also counts as failure.
    return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
  }
  static bool next(int fd, kelox::hislip::Framer& f, kelox::hislip::Header* h) {
    // Asks the framer first, because one recv may have brought in several messages.
    while (f.next(h) != kelox::hislip::Framer::Result::message) {
      std::uint8_t* room = f.reserve(4096);
      const ssize_t n = ::recv(fd, room, 4096, 0);
      f.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return false;
    }
    return true;
  }

  int sync_ = -1, async_ = -1;
  std::uint32_t id_ = kelox::hislip::firstMessageId;
  bool rmt_ = false;
  kelox::hislip::Framer syncIn_{1u << 20}, asyncIn_{4096};
};

}  // namespace kelox::bench
