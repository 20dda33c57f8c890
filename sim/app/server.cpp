#include "server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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
// Lines one connection has handled per round before the others get theirs:
// a client that sends thousands of lines at once cannot starve the rest.
constexpr int linesPerRound = 8;
// How long the listener rests when the process is out of descriptors.
constexpr auto acceptPause = std::chrono::milliseconds(100);
constexpr int longestPollMs = 1000;

struct Pending {
  Clock::time_point due;
  std::string bytes;
};

struct Connection {
  Connection(int fd, bool pty, std::size_t lineCap, Simulator& sim, int id)
      : fd(fd), pty(pty), splitter(lineCap), client(sim), id(id), lastActive(Clock::now()) {}
  int fd;
  bool pty;
  LineSplitter splitter;
  Client client;  // used only under the supply's lease
  int id;
  Clock::time_point lastActive;    // last byte received
  std::deque<ReceivedLine> lines;  // received, not yet handled
  std::deque<Pending> pending;     // replies not yet due, in order
  std::string writing;             // due bytes not yet written
  std::size_t waiting = 0;         // bytes in pending and writing
  bool closing = false;            // hang up once everything is written
  bool dead = false;

  bool idle() const { return lines.empty() && pending.empty() && writing.empty(); }
};

double msUntil(Clock::time_point t, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(t - now).count();
}

class Server {
 public:
  Server(const Options& o, Supply& supply, Endpoint e, Log& log, const std::string& name)
      : options_(o), supply_(supply), log_(log), name_(name), listenFd_(e.listenFd) {
    if (e.ptyFd >= 0) {
      const Supply::Lease held = supply_.lease();
      connections_.emplace_back(e.ptyFd, true, lineCap(), *held, nextId_++);
    }
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Server() {
    for (Connection& c : connections_)
      if (!c.pty) close(c.fd);
    if (spareFd_ >= 0) close(spareFd_);
  }

  int run(int stopFd) {
    std::vector<pollfd> fds;
    while (true) {
      const Clock::time_point before = Clock::now();
      const bool listening = listenFd_ >= 0 && before >= listenPausedUntil_;
      fds.clear();
      fds.push_back({stopFd, POLLIN, 0});
      fds.push_back({listening ? listenFd_ : -1, POLLIN, 0});
      for (Connection& c : connections_) {
        // Received lines not yet handled hold back further reading (TCP pushes back).
        short events = c.closing || !c.lines.empty() ? 0 : POLLIN;
        if (!c.writing.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
      }
      if (poll(fds.data(), fds.size(), timeoutMs(before)) < 0 && errno != EINTR) return 1;
      if (fds[0].revents) return 0;
      std::size_t i = 2;
      for (auto it = connections_.begin(); it != connections_.end(); ++it, ++i) {
        const short re = fds[i].revents;
        if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(*it);
        if (!it->dead && (re & POLLOUT)) writeTo(*it);
      }
      for (Connection& c : connections_) handleLines(c);
      const Clock::time_point now = Clock::now();
      for (Connection& c : connections_) releaseDue(c, now);
      closeIdle(now);
      // Connections first, so a place freed by a hang-up counts for a waiting newcomer.
      reap();
      if (fds[1].revents & POLLIN) acceptOne();
    }
  }

 private:
  std::size_t lineCap() const { return static_cast<std::size_t>(options_.maxLine); }

  template <class... Parts>
  void note(int id, const Parts&... parts) {
    if (!log_.on()) return;
    std::string text = "[" + name_ + std::to_string(id) + "] ";
    (text += ... += parts);
    log_.line(text);
  }

  int timeoutMs(Clock::time_point now) const {
    double ms = longestPollMs;
    if (listenFd_ >= 0 && now < listenPausedUntil_)
      ms = std::min(ms, msUntil(listenPausedUntil_, now));
    for (const Connection& c : connections_) {
      if (!c.lines.empty()) return 0;
      if (!c.pending.empty()) ms = std::min(ms, msUntil(c.pending.front().due, now));
      if (idleLimited(c)) ms = std::min(ms, msUntil(idleDeadline(c), now));
    }
    return static_cast<int>(std::clamp(std::ceil(ms), 0.0, double(longestPollMs)));
  }

  bool idleLimited(const Connection& c) const {
    return options_.idleTimeout > 0.0 && !c.pty && !c.closing && c.idle();
  }
  Clock::time_point idleDeadline(const Connection& c) const {
    return c.lastActive + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(options_.idleTimeout));
  }

  // One per round, so hang-ups seen in the same round are counted first.
  void acceptOne() {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // Out of descriptors: give the spare back for a moment, so the newcomer
      // is accepted and closed at once instead of waiting in the backlog
      // (and the listener staying readable, which would spin the loop).
      if (spareFd_ >= 0) {
        close(spareFd_);
        fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      note(0, "out of descriptors: connection refused");
      listenPausedUntil_ = Clock::now() + acceptPause;
      return;
    }
    if (fd < 0) return;
    const Supply::Lease held = supply_.lease();
    // Over the cap, or told to drop at once: the peer sees an orderly close.
    if (static_cast<int>(connections_.size()) >= options_.maxClients ||
        held->faults.dropAfter == 0) {
      note(0, "connection refused");
      close(fd);
      return;
    }
    const int yes = 1;  // replies are small and wanted at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connections_.emplace_back(fd, false, lineCap(), *held, nextId_++);
    note(connections_.back().id, "connected");
  }

  void readFrom(Connection& c) {
    if (!c.lines.empty() && !c.closing) return;  // a hang-up is seen once they are handled
    char buffer[65536];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // A pseudo-terminal has no peer to lose; for TCP the client has gone.
      if (!c.pty) c.dead = true;
      return;
    }
    c.lastActive = Clock::now();
    if (c.closing) return;
    for (ReceivedLine& line :
         c.splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
      c.lines.push_back(std::move(line));
  }

  // Up to linesPerRound lines under one lease; the replies go out after it.
  void handleLines(Connection& c) {
    if (c.lines.empty() || c.dead || c.closing) return;
    Outcome outcomes[linesPerRound];
    int handled = 0;
    {
      const Supply::Lease held = supply_.lease();
      while (handled < linesPerRound && !c.lines.empty()) {
        const ReceivedLine& line = c.lines.front();
        if (log_.on()) note(c.id, "<- ", printable(line.text), line.overlong ? " (overlong)" : "");
        Outcome& out = outcomes[handled++];
        out = line.overlong ? c.client.handleOverlongLine() : c.client.handleLine(line.text);
        c.lines.pop_front();
        if (out.drop && !c.pty) break;
      }
    }
    for (int k = 0; k < handled; ++k) {
      Outcome& out = outcomes[k];
      if (!out.note.empty()) note(c.id, printable(out.note));
      if (!out.reply.empty()) queue(c, std::move(out.reply), out.delayMs);
      if (out.drop && !c.pty) {
        c.closing = true;
        c.lines.clear();
      }
    }
  }

  void queue(Connection& c, std::string reply, int delayMs) {
    if (c.dead) return;
    if (log_.on()) note(c.id, "-> ", printable(reply));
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

  void releaseDue(Connection& c, Clock::time_point now) {
    while (!c.pending.empty() && c.pending.front().due <= now) {
      c.writing += c.pending.front().bytes;
      c.pending.pop_front();
    }
    if (!c.writing.empty() && !c.dead) writeTo(c);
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
      c.lastActive = Clock::now();  // the idle time counts from the last reply too
    }
  }

  void closeIdle(Clock::time_point now) {
    for (Connection& c : connections_)
      if (idleLimited(c) && now >= idleDeadline(c)) {
        note(c.id, "idle, closed");
        c.dead = true;
      }
  }

  void reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      const bool flushed = it->pending.empty() && it->writing.empty();
      if (it->dead || (it->closing && flushed)) {
        note(it->id, "closed");
        close(it->fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Options& options_;
  Supply& supply_;
  Log& log_;
  const std::string name_;
  int listenFd_;
  int spareFd_ = -1;
  Clock::time_point listenPausedUntil_{};
  std::list<Connection> connections_;  // stable addresses: each Client refers to the supply
  int nextId_ = 1;
};

}  // namespace

int serve(const Options& options, Supply& supply, Endpoint endpoint, Log& log,
          const std::string& name, int stopFd) {
  Server server(options, supply, endpoint, log, name);
  return server.run(stopFd);
}

}  // namespace kelox::sim
