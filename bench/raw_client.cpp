#include "raw_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kelox::bench {

RawClient::RawClient(std::uint16_t port, Wait wait) : wait_(wait) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const int one = 1;
  // A bounded wait: a responder that stops answering ends the loop, not the run.
  const timeval timeout{5, 0};
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (wait_ == Wait::polled) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::write(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t RawClient::readLine(char* buffer, std::size_t capacity) {
  std::size_t have = 0;
  while (have == 0 || buffer[have - 1] != '\n') {
    if (have == capacity) return 0;
    const long n = readSome(buffer + have, capacity - have);
    if (n <= 0) return 0;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

long RawClient::readSome(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n =
        wait_ == Wait::blocking ? ::read(fd_, buffer, capacity) : ::recv(fd_, buffer, capacity, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (wait_ == Wait::blocking || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;  // the same 5 s bound as the blocking read
  }
}

std::size_t RawClient::query(std::string_view line, char* buffer, std::size_t capacity) {
  return write(line) ? readLine(buffer, capacity) : 0;
}

}  // namespace kelox::bench
