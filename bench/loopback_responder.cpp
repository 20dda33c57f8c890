#include "loopback_responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "cpu_pin.hpp"

namespace kelox::bench {

LoopbackResponder::LoopbackResponder(int cpu) : cpu_(cpu) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    pinCurrentThread(cpu_);
    acceptLoop();
  });
}

LoopbackResponder::~LoopbackResponder() {
  // Closing the write end makes the read end readable for every thread at once.
  ::close(wake_[1]);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(m_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listenFd_);
  ::close(wake_[0]);
}

std::string LoopbackResponder::resource() const {
  return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

void LoopbackResponder::value(const std::string& header, const std::string& text) {
  std::lock_guard lk(m_);
  values_[header] = text;
}

std::string LoopbackResponder::replyTo(const std::string& line) {
  std::string_view q(line);
  while (!q.empty() && (q.back() == ' ' || q.back() == '\r' || q.back() == '\t'))
    q.remove_suffix(1);
  if (q == "*ESR?") return "0\n";
  if (q.size() < 2 || q.back() != '?') return {};
  q.remove_suffix(1);
  std::lock_guard lk(m_);
  const auto v = values_.find(q);
  std::string reply(q);
  reply += ' ';
  reply += v == values_.end() ? std::string_view("12.500") : std::string_view(v->second);
  reply += '\n';
  return reply;
}

bool LoopbackResponder::waitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void LoopbackResponder::acceptLoop() {
  while (waitReadable(listenFd_)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lk(m_);
    workers_.emplace_back([this, fd] {
      pinCurrentThread(cpu_);
      serve(fd);
    });
  }
}

void LoopbackResponder::serve(int fd) {
  std::string pending;
  char buf[4096];
  while (waitReadable(fd)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      const std::string reply = replyTo(pending.substr(start, lf - start));
      for (std::size_t at = 0; at < reply.size();) {
        const ssize_t w = ::send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += static_cast<std::size_t>(w);
      }
    }
    pending.erase(0, start);
  }
  ::close(fd);
}

}  // namespace kelox::bench
