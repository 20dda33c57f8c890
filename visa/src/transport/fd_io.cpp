#include "transport/fd_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kelox::visa::fd_io {

Wait waitFor(int fd, short events, const Deadline& deadline, short* revents) {
  pollfd p{fd, events, 0};
  while (true) {
    const int n = ::poll(&p, 1, deadline.pollTimeout());
    if (revents != nullptr) *revents = n > 0 ? p.revents : 0;
    if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) ? Wait::failed : Wait::ready;
    if (n == 0) {
      if (deadline.expired()) return Wait::timeout;
      continue;  // woke a little early
    }
    if (errno != EINTR) return Wait::failed;
  }
}

ViStatus statusOf(int err) {
  switch (err) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETRESET:
    case EIO:  // a terminal whose other side has gone
      return VI_ERROR_CONN_LOST;
    default:
      return VI_ERROR_IO;
  }
}

namespace {

struct SystemError {
  int err;
  ViStatus status;
  const char* reason;
};
constexpr SystemError systemErrors[] = {
    {EMFILE, VI_ERROR_SYSTEM_ERROR, "out of descriptors (EMFILE)"},
    {ENFILE, VI_ERROR_SYSTEM_ERROR, "system out of descriptors (ENFILE)"},
    {ENOMEM, VI_ERROR_ALLOC, "out of memory (ENOMEM)"},
    {ENOBUFS, VI_ERROR_ALLOC, "out of buffer space (ENOBUFS)"},
};

const SystemError* systemError(int err) {
  for (const SystemError& e : systemErrors) {
    if (e.err == err) return &e;
  }
  return nullptr;
}

}  // namespace

bool outOfResources(int err) { return systemError(err) != nullptr; }

ViStatus systemStatusOf(int err) {
  const SystemError* e = systemError(err);
  return e != nullptr ? e->status : VI_ERROR_SYSTEM_ERROR;
}

const char* reasonOf(int err) {
  const SystemError* e = systemError(err);
  return e != nullptr ? e->reason : "system call failed";
}

namespace {

// The error a socket has pending after POLLERR (0 when it has none).
int pendingError(int fd, Kind kind) {
  if (kind != Kind::socket) return EIO;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

ViStatus writeAll(int fd, Kind kind, const ViByte* data, std::size_t count,
                  const Deadline& deadline, std::size_t* written) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = kind == Kind::socket
                          ? ::send(fd, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                          : ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      *written += static_cast<std::size_t>(n);
      if (done < count && deadline.expired()) return VI_ERROR_TMO;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      switch (waitFor(fd, POLLOUT, deadline)) {
        case Wait::ready: continue;
        case Wait::timeout: return VI_ERROR_TMO;
        case Wait::failed: return statusOf(pendingError(fd, kind));
      }
    }
    return n < 0 ? statusOf(errno) : VI_ERROR_IO;
  }
  return VI_SUCCESS;
}

}  // namespace kelox::visa::fd_io
