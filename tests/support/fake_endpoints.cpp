/*
 * Opens the descriptors that the fake instrument's I/O thread polls: a loopback listener and its
 * accepted clients, or a pseudo-terminal pair. When a setup function throws, it has closed what it
 * opened and the exception carries the failing call's errno; acceptWaiting reports by return value
 * instead, so its caller can loop until -1.
 */
#include "support/fake_endpoints.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelox::test {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Leaves -1 in fd, which makes a repeated call, or one on a descriptor that was never opened, do
// nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Listener listenOnLoopback() {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l.fd < 0) fail("socket");
  const int one = 1;
  ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free one; getsockname below writes it back into addr for
  // l.port.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(l.fd, 16) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Closing may overwrite errno, which fail() reads, so the error is kept across the close.
    const int e = errno;
    closeFd(l.fd);
    errno = e;
    fail("listen on 127.0.0.1");
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

int acceptWaiting(int listenFd) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // Pieces of a chunked reply should leave as separate segments.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Pty openRawPty() {
  Pty p;
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0) fail("posix_openpt");
  char name[128];
  termios tio{};
  if (::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0 ||
      ::ptsname_r(p.master, name, sizeof name) != 0 || ::tcgetattr(p.master, &tio) != 0) {
    const int e = errno;
    closeFd(p.master);
    errno = e;
    fail("pseudo-terminal setup");
  }
  // No echo, no line editing, no CR/LF translation: bytes pass exactly.
  ::cfmakeraw(&tio);
  ::tcsetattr(p.master, TCSANOW, &tio);
  ::fcntl(p.master, F_SETFL, ::fcntl(p.master, F_GETFL) | O_NONBLOCK);
  p.slavePath = name;
  p.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p.slaveHold < 0) {
    const int e = errno;
    closeFd(p.master);
    errno = e;
    fail("open pseudo-terminal slave");
  }
  return p;
}

}  // namespace kelox::test
