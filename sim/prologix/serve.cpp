// One thread serves the adapter: its pseudo-terminal, or its TCP port with
// any number of connections (each an adapter of its own on the one bus).
#include "prologix/serve.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/pty_port.hpp"
#include "app/tcp_listener.hpp"
#include "prologix/bus.hpp"

namespace kelox::sim::prologix {
namespace {

struct Connection {
  int fd;
  Adapter adapter;
  std::string unsent;
};

int pollTimeout(Clock::time_point wake, Clock::time_point now) {
  if (wake == Clock::time_point::max()) return -1;
  if (wake <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
  return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

int serve(const Options& o, Rack& rack, Log& log, int stopFd) {
  std::string error;
  int listenFd = -1;
  PtyPort pty;
  std::string declaration;
  if (o.pty) {
    pty = openPty(error);
    if (pty.master >= 0) {
      declaration = "0=prologix:serial:" + pty.resource.substr(4, pty.resource.size() - 4 - 7);
    }
  } else {
    BoundSocket bound;
    listenFd = bindSocket(o.listen, o.port, SOCK_STREAM, &bound, error);
    if (listenFd >= 0) declaration = "0=prologix:tcp:" + bound.host + ":" + std::to_string(bound.port);
  }
  if (declaration.empty()) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("KELOX_VISA_GPIB_BOARDS=%s\n", declaration.c_str());
  for (int i = 1; i <= rack.size(); ++i) std::printf("GPIB0::%d::INSTR\n", i);
  std::fflush(stdout);

  Bus bus(rack, static_cast<std::size_t>(o.maxLine), log);
  const AdapterFaults faults{o.adapterSilent, o.adapterDelayMs};
  std::vector<std::unique_ptr<Connection>> connections;
  const auto connection = [&](int fd) {
    return std::make_unique<Connection>(
        Connection{fd, Adapter(bus, faults, static_cast<std::size_t>(o.maxLine)), {}});
  };
  if (o.pty) connections.push_back(connection(pty.master));

  while (true) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    std::vector<pollfd> fds{{stopFd, POLLIN, 0}};
    if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
    for (auto& c : connections) {
      wake = std::min({wake, c->adapter.wake(), c->adapter.outputDue()});
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->unsent.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), pollTimeout(wake, now)) < 0 && errno != EINTR) return 1;
    if (fds[0].revents & POLLIN) break;
    now = Clock::now();
    std::size_t at = 1;
    if (listenFd >= 0) {
      if (fds[at].revents & POLLIN) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 && static_cast<int>(connections.size()) < o.maxClients) {
          log.line("adapter: connection");
          connections.push_back(connection(fd));
        } else if (fd >= 0) {
          close(fd);
        }
      }
      ++at;
    }
    for (std::size_t i = 0; i < connections.size(); ++i, ++at) {
      Connection& c = *connections[i];
      bool gone = false;
      if (at < fds.size() && (fds[at].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        const ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
          c.adapter.receive({buffer, static_cast<std::size_t>(n)}, now);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO)) {
          gone = !o.pty;  // the pseudo-terminal stays for the next client
        }
      }
      c.adapter.advance(now);
      c.unsent += c.adapter.takeOutput(now);
      if (!c.unsent.empty()) {
        const ssize_t n = write(c.fd, c.unsent.data(), c.unsent.size());
        if (n > 0) c.unsent.erase(0, static_cast<std::size_t>(n));
      }
      if (gone) {
        log.line("adapter: connection closed");
        close(c.fd);
        connections.erase(connections.begin() + static_cast<long>(i));
        --i;
      }
    }
  }
  for (auto& c : connections) close(c->fd);
  if (listenFd >= 0) close(listenFd);
  if (pty.heldSlave >= 0) close(pty.heldSlave);
  return 0;
}

}  // namespace kelox::sim::prologix
