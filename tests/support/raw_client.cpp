/*
 * Gives the tests a bare file descriptor, from a TCP connection or an opened terminal, with the
 * same calls for both. The three public reads are loops over readSome(), which sets the time limit
 * and notes a clean end of stream. They return what they have when it gives up, so a caller checks
 * the content and ended() to learn why.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelox::test {

RawClient RawClient::tcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("connect to 127.0.0.1 failed");
  }
  return RawClient(fd);
}

RawClient RawClient::tty(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + path + " failed");
  return RawClient(fd);
}

// The source gives up its descriptor, so its destructor closes nothing.
RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::send(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failed");
    at += static_cast<std::size_t>(n);
  }
}

long RawClient::readSome(char* buf, std::size_t n) {
  pollfd p{fd_, POLLIN, 0};
  // The 5 s apply to each wait, not to a whole readLine() or readBytes().
  if (::poll(&p, 1, 5000) != 1) return -1;
  const ssize_t got = ::read(fd_, buf, n);
  if (got > 0) return got;
  // Only a clean end of stream counts as ended; a reset does not.
  if (got == 0) ended_ = true;
  return 0;
}

std::string RawClient::readLine() {
  std::string s;
  char c;
  // Reads byte by byte so that nothing after the line feed is taken from the next read.
  while (readSome(&c, 1) == 1) {
    s.push_back(c);
    if (c == '\n') break;
  }
  return s;
}

std::string RawClient::readBytes(std::size_t n) {
  std::string s;
  char buf[4096];
  while (s.size() < n) {
    const long got = readSome(buf, std::min(sizeof buf, n - s.size()));
    if (got <= 0) break;
    s.append(buf, static_cast<std::size_t>(got));
  }
  return s;
}

std::string RawClient::readToEnd() {
  std::string s;
  char buf[4096];
  for (long got; (got = readSome(buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<std::size_t>(got));
  return s;
}

}  // namespace kelox::test
