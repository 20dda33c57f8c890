/*
 * Accepts connections on one listening socket and gives each a thread that runs serveConnection.
 * The addresses are flushed to standard output before the loop starts, so a program reading them
 * through a pipe gets them at once. The loop wakes at least once a second to join finished threads
 * and ends when stopFd is readable or poll fails. The sessions are then stopped before the
 * remaining threads are joined, because threads waiting on a device look for that flag.
 */
#include "hislip/serve.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <string>
#include <thread>

#include "app/tcp_listener.hpp"
#include "hislip/channels.hpp"

namespace kelox::sim::hislip {

namespace {

// A client that stops reading cannot hold a channel's thread for ever.
constexpr int sendTimeoutSeconds = 10;

// done is set as the thread's last step, so the loop can join it without a long wait.
struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

int serve(const Options& o, Rack& rack, Log& log, int stopFd) {
  std::string error;
  BoundSocket bound;
  int listenFd = -1;
  if (o.portGiven) {
    listenFd = bindSocket(o.listen, o.port, SOCK_STREAM, &bound, error);
  } else {
    listenFd = bindSocket(o.listen, defaultPort, SOCK_STREAM, &bound, error);
    if (listenFd < 0) listenFd = bindSocket(o.listen, 0, SOCK_STREAM, &bound, error);
  }
  if (listenFd < 0) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    return 1;
  }

  Sessions sessions(o, rack, log);
  const ServerSettings settings{o.hislipOverlap, o.hislipDropAsync};
  std::string port;  // in the name only when it is not the default
  if (bound.port != defaultPort) port.append(",").append(std::to_string(bound.port));
  for (const auto& d : sessions.devices()) {
    std::printf("TCPIP0::%s::%s%s::INSTR\n", bound.host.c_str(), d->name.c_str(), port.c_str());
  }
  std::fflush(stdout);

  // Two connections per session; --max-clients bounds the connections.
  const std::size_t maxConnections = static_cast<std::size_t>(o.maxClients) * 2;
  std::list<Worker> workers;
  while (true) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(p, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p[1].revents & POLLIN)) break;
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished workers have just been removed, so they do not count. A limit of 4 clients allows 8
    // connections.
    if (workers.size() >= maxConnections) {
      log.line("hislip: connection refused, --max-clients reached");
      ::close(fd);
      continue;
    }
    // A send blocked this long fails, and the channel ends.
    const timeval limit{sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A list keeps its elements in place as others come and go, so the thread's reference to w
    // stays valid.
    Worker& w = workers.emplace_back();
    w.thread = std::thread([fd, &sessions, &settings, stopFd, &w] {
      serveConnection(fd, sessions, settings, stopFd);
      w.done = true;
    });
  }
  sessions.stop();
  for (Worker& w : workers) w.thread.join();
  ::close(listenFd);
  return 0;
}

}  // namespace kelox::sim::hislip
