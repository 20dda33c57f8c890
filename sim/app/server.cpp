#include "server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "core/line_splitter.hpp"
#include "core/simulator.hpp"

namespace kelox::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A client that does not read its replies is cut off (TCP) or loses them (pty)
// beyond this much waiting output.
constexpr std::size_t outputCap = 1 << 20;
constexpr int idlePollMs = 100;

struct Pending {
  Clock::time_point due;
  std::string bytes;
};

struct Connection {
  Connection(int fd, bool pty, std::size_t lineCap, Simulator& sim, int id)
      : fd(fd), pty(pty), splitter(lineCap), client(sim), id(id) {}
  int fd;
  bool pty;
  LineSplitter splitter;
  Client client;
  int id;
  std::deque<Pending> pending;  // replies not yet due, in order
  std::string writing;          // due bytes not yet written
  std::size_t waiting = 0;      // bytes in pending and writing
  bool closing = false;         // hang up once everything is written
  bool dead = false;
};

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7f && c != '\\')
      out += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > 200) out += "...";
  return out;
}

class Server {
 public:
  Server(const Options& o, int listenFd, int ptyFd)
      : options_(o), listenFd_(listenFd), sim_(o.faults, o.loadOhms), last_(Clock::now()) {
    if (ptyFd >= 0) connections_.emplace_back(ptyFd, true, lineCap(), sim_, nextId_++);
  }

  int run(int stopFd) {
    std::vector<pollfd> fds;
    while (true) {
      tick();
      fds.clear();
      fds.push_back({stopFd, POLLIN, 0});
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      for (Connection& c : connections_) {
        short events = c.closing ? 0 : POLLIN;
        if (!c.writing.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
      }
      if (poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR) return 1;
      if (fds[0].revents) return 0;
      tick();
      // Connections first, so a place freed by a hang-up counts for a waiting newcomer.
      const bool newcomers = listenFd_ >= 0 && (fds[1].revents & POLLIN);
      std::size_t i = listenFd_ >= 0 ? 2 : 1;
      for (auto it = connections_.begin(); it != connections_.end() && i < fds.size(); ++it, ++i) {
        const short re = fds[i].revents;
        if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(*it);
        if (!it->dead && (re & POLLOUT)) writeTo(*it);
      }
      reap();
      if (newcomers) acceptOne();
    }
  }

 private:
  std::size_t lineCap() const { return static_cast<std::size_t>(options_.maxLine); }

  // Moves the simulated clock on by the real time passed, times the scale.
  void tick() {
    const Clock::time_point now = Clock::now();
    const double real = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (options_.timeScale > 0.0) sim_.instrument.advance(real * options_.timeScale);
    for (Connection& c : connections_) {
      while (!c.pending.empty() && c.pending.front().due <= now) {
        c.writing += c.pending.front().bytes;
        c.pending.pop_front();
      }
      if (!c.writing.empty()) writeTo(c);
    }
  }

  int timeoutMs() const {
    double ms = idlePollMs;
    if (options_.timeScale > 0.0) {
      const double next = sim_.instrument.secondsToNextEvent();
      if (std::isfinite(next)) ms = std::min(ms, next / options_.timeScale * 1000.0);
    }
    const Clock::time_point now = Clock::now();
    for (const Connection& c : connections_)
      if (!c.pending.empty())
        ms = std::min(
            ms, std::chrono::duration<double, std::milli>(c.pending.front().due - now).count());
    return static_cast<int>(std::clamp(std::ceil(ms), 0.0, double(idlePollMs)));
  }

  // One per round, so hang-ups seen in the same round are counted first.
  void acceptOne() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Over the cap, or told to drop at once: the peer sees an orderly close.
    if (static_cast<int>(connections_.size()) >= options_.maxClients ||
        sim_.faults.dropAfter == 0) {
      if (options_.verbose) std::fprintf(stderr, "kelox-sim: connection refused\n");
      close(fd);
      return;
    }
    const int yes = 1;  // replies are small and wanted at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connections_.emplace_back(fd, false, lineCap(), sim_, nextId_++);
    if (options_.verbose)
      std::fprintf(stderr, "kelox-sim: [%d] connected\n", connections_.back().id);
  }

  void readFrom(Connection& c) {
    char buffer[65536];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // A pseudo-terminal has no peer to lose; for TCP the client has gone.
      if (!c.pty) c.dead = true;
      return;
    }
    if (c.closing) return;
    for (ReceivedLine& line :
         c.splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      if (options_.verbose)
        std::fprintf(stderr, "kelox-sim: [%d] <- %s%s\n", c.id, printable(line.text).c_str(),
                     line.overlong ? " (overlong)" : "");
      Outcome out = line.overlong ? c.client.handleOverlongLine() : c.client.handleLine(line.text);
      if (!out.note.empty())
        std::fprintf(stderr, "kelox-sim: [%d] %s\n", c.id, printable(out.note).c_str());
      if (!out.reply.empty()) queue(c, std::move(out.reply), out.delayMs);
      if (out.drop && !c.pty) {
        c.closing = true;
        break;
      }
    }
  }

  void queue(Connection& c, std::string reply, int delayMs) {
    if (options_.verbose)
      std::fprintf(stderr, "kelox-sim: [%d] -> %s\n", c.id, printable(reply).c_str());
    if (c.waiting + reply.size() > outputCap) {
      if (c.pty) return;  // nobody reads the terminal: the reply is lost
      c.dead = true;
      return;
    }
    c.waiting += reply.size();
    if (delayMs == 0 && c.pending.empty())
      c.writing += reply;
    else
      c.pending.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(reply)});
    writeTo(c);
  }

  void writeTo(Connection& c) {
    while (!c.writing.empty()) {
      const ssize_t n = c.pty ? write(c.fd, c.writing.data(), c.writing.size())
                              : send(c.fd, c.writing.data(), c.writing.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        if (c.pty) {
          c.waiting -= c.writing.size();
          c.writing.clear();
        } else {
          c.dead = true;
        }
        return;
      }
      c.writing.erase(0, static_cast<std::size_t>(n));
      c.waiting -= static_cast<std::size_t>(n);
    }
  }

  void reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      const bool flushed = it->pending.empty() && it->writing.empty();
      if (it->dead || (it->closing && flushed)) {
        if (options_.verbose) std::fprintf(stderr, "kelox-sim: [%d] closed\n", it->id);
        close(it->fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Options& options_;
  int listenFd_;
  Simulator sim_;
  Clock::time_point last_;
  std::list<Connection> connections_;  // stable addresses: each Client refers to sim_
  int nextId_ = 1;
};

}  // namespace

int serve(const Options& options, int listenFd, int ptyFd, int stopFd) {
  Server server(options, listenFd, ptyFd);
  return server.run(stopFd);
}

}  // namespace kelox::sim
