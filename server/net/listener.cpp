#include "server/net/listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

namespace kelox::server {

namespace {
constexpr auto restAfterDescriptorsRanOut = std::chrono::milliseconds(100);
// Newcomers taken per turn, so a flood of them leaves the loop to the rest.
constexpr int acceptsPerTurn = 32;
}  // namespace

TcpListener::TcpListener(EventLoop& loop, int fd, const Limits& limits, Log& log, std::string name,
                         Accept accept)
    : loop_(loop),
      fd_(fd),
      limits_(limits),
      log_(log),
      name_(std::move(name)),
      accept_(std::move(accept)),
      max_(limits.maxConnections) {
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  loop_.watch(fd_, EPOLLIN, this);
}

TcpListener::~TcpListener() {
  loop_.cancelEndOfTurn(this);
  for (const auto& [fd, peer] : waiting_) ::close(fd);
  loop_.cancelTimer(resting_);
  loop_.unwatch(fd_);
  ::close(fd_);
  if (spare_ >= 0) ::close(spare_);
}

void TcpListener::rest() {
  loop_.modify(fd_, 0);
  resting_ = loop_.addTimer(Clock::now() + restAfterDescriptorsRanOut, [this] {
    resting_ = {};
    loop_.modify(fd_, EPOLLIN);
  });
}

void TcpListener::onReady(std::uint32_t) {
  for (int i = 0; i < acceptsPerTurn; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Give the spare back for a moment, so the newcomer is accepted and
        // closed at once instead of waiting in the backlog.
        if (spare_ >= 0) {
          ::close(spare_);
          fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) ::close(fd);
          spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        if (log_.on()) log_.line(name_ + ": out of descriptors, connection refused");
        rest();
      }
      return;
    }
    if (limits_.admit && !limits_.admit(reinterpret_cast<const sockaddr*>(&peer), length)) {
      if (log_.on()) log_.line(name_ + ": connection refused, peer not admitted");
      ::close(fd);
      continue;
    }
    if (active_ >= max_) {
      // Decided at the end of the turn: a connection that went in this same
      // turn (its end is heard from a task) leaves its place to this one.
      waiting_.push_back({fd, peer});
      loop_.atEndOfTurn(this, [this] { decideWaiting(); });
      continue;
    }
    admit(fd, peer);
  }
}

void TcpListener::admit(int fd, const sockaddr_storage& peer) {
  const int yes = 1;  // replies are small and wanted at once
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ++active_;
  accept_(fd, peer);
}

void TcpListener::decideWaiting() {
  std::vector<std::pair<int, sockaddr_storage>> waiting;
  waiting.swap(waiting_);
  for (const auto& [fd, peer] : waiting) {
    if (active_ < max_) {
      admit(fd, peer);
    } else {
      if (log_.on()) log_.line(name_ + ": connection refused, --max-clients reached");
      ::close(fd);
    }
  }
}

}  // namespace kelox::server
