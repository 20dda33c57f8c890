#include "support/fake_instrument.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "support/fake_connection.hpp"
#include "support/fake_endpoints.hpp"
#include "support/reply_plan.hpp"

namespace kelox::test {
namespace {

// How long the line must be quiet before a snapshot counts as complete, and
// the most a snapshot waits for quiet when bytes keep coming.
constexpr auto kSettle = 20ms;
constexpr std::size_t kStreamBacklog = 16384;  // bytes queued ahead of an endless stream
constexpr auto kSettleBound = 2s;
// Bounds a handshake with the I/O thread; it never blocks, so this is a backstop.
constexpr auto kSyncBound = 5s;

}  // namespace

struct FakeInstrument::Impl {
  explicit Impl(Transport t);
  ~Impl();

  // Asks the I/O thread to accept every waiting connection, read every waiting
  // byte and apply queued requests, and waits until it has.
  void sync() const;
  // Syncs, then waits until no byte has arrived for the settle time; returns holding the lock.
  std::unique_lock<std::mutex> settled() const;
  void wakeUp() const;

  void run();
  void acceptAll();
  void readAll(FakeConnection& c);
  void recordLocked(FakeConnection& c, const char* data, std::size_t n, Clock::time_point now);
  void answerLocked(FakeConnection& c, const std::string& line, Clock::time_point now);
  void runDueSteps(FakeConnection& c, Clock::time_point now);
  void flush(FakeConnection& c);
  void shut(FakeConnection& c);
  int pollTimeoutMs(Clock::time_point now) const;

  const Transport transport;
  Listener listener;
  Pty pty;
  int wake[2] = {-1, -1};

  mutable std::mutex m;
  mutable std::condition_variable cv;
  // Guarded by m.
  std::map<std::string, Response> permanent;
  std::map<std::string, std::deque<Response>> oneShot;
  std::vector<std::string> lines;
  std::string received;
  Clock::time_point lastByte{};
  int accepted = 0;
  int open = 0;
  int replying = 0;  // connections with reply bytes still to send
  mutable std::uint64_t requested = 0;
  std::uint64_t served = 0;
  std::vector<std::string> unasked;
  bool dropRequested = false;
  bool stop = false;

  // I/O thread only.
  std::vector<FakeConnection> conns;
  std::thread io;
};

FakeInstrument::Impl::Impl(Transport t) : transport(t) {
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  try {
    if (t == Transport::tcp) {
      listener = listenOnLoopback();
    } else {
      pty = openRawPty();
      FakeConnection c;
      c.fd = pty.master;
      c.pty = true;
      conns.push_back(std::move(c));
      accepted = open = 1;
    }
  } catch (...) {
    closeFd(wake[0]);
    closeFd(wake[1]);
    throw;
  }
  io = std::thread([this] { run(); });
}

FakeInstrument::Impl::~Impl() {
  {
    std::lock_guard lk(m);
    stop = true;
  }
  wakeUp();
  io.join();
  for (auto& c : conns)
    if (!c.pty) closeFd(c.fd);
  closeFd(listener.fd);
  closeFd(pty.slaveHold);
  closeFd(pty.master);
  closeFd(wake[0]);
  closeFd(wake[1]);
}

void FakeInstrument::Impl::wakeUp() const {
  const char b = 1;
  [[maybe_unused]] auto n = ::write(wake[1], &b, 1);  // a full pipe already means "wake up"
}

void FakeInstrument::Impl::sync() const {
  std::uint64_t ticket;
  {
    std::lock_guard lk(m);
    ticket = ++requested;
  }
  wakeUp();
  std::unique_lock lk(m);
  cv.wait_for(lk, kSyncBound, [&] { return served >= ticket || stop; });
}

std::unique_lock<std::mutex> FakeInstrument::Impl::settled() const {
  sync();
  std::unique_lock lk(m);
  const auto bound = Clock::now() + kSettleBound;
  for (;;) {
    const auto quietAt = lastByte + kSettle;
    const auto now = Clock::now();
    if (now >= quietAt || now >= bound) return lk;
    cv.wait_until(lk, std::min(quietAt, bound));
  }
}

int FakeInstrument::Impl::pollTimeoutMs(Clock::time_point now) const {
  auto wait = std::chrono::milliseconds(200);  // backstop only; the wake pipe does the work
  for (const auto& c : conns) {
    if (c.steps.empty()) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.due - now);
    wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
  }
  return static_cast<int>(wait.count());
}

void FakeInstrument::Impl::run() {
  std::uint64_t servedHere = 0;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake[0], POLLIN, 0});
    if (listener.fd >= 0) fds.push_back({listener.fd, POLLIN, 0});
    const std::size_t first = fds.size();
    for (const auto& c : conns)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    ::poll(fds.data(), fds.size(), pollTimeoutMs(Clock::now()));

    char sink[64];
    while (::read(wake[0], sink, sizeof sink) > 0) {
    }

    std::uint64_t ticket;
    std::vector<std::string> toSend;
    bool drop;
    {
      std::lock_guard lk(m);
      if (stop) return;
      ticket = requested;
      toSend.swap(unasked);
      drop = std::exchange(dropRequested, false);
    }
    const bool syncing = ticket != servedHere;

    // Connections present before this round keep their poll results.
    const std::size_t polled = conns.size();
    if (listener.fd >= 0 && (syncing || fds[1].revents)) acceptAll();
    for (std::size_t i = 0; i < conns.size(); ++i)
      if (syncing || i >= polled || fds[first + i].revents) readAll(conns[i]);

    // Unasked bytes go to the newest open connection.
    for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
      if (it->dead || it->halfClosed || it->closing) continue;
      for (auto& b : toSend) it->out += b;
      break;
    }
    const auto now = Clock::now();
    for (auto& c : conns) {
      if (drop && !c.dead && !c.halfClosed) {
        c.out.clear();
        c.steps.clear();
        if (!c.pty) c.closing = true;
      }
      runDueSteps(c, now);
      flush(c);
      if (c.closing && c.out.empty()) shut(c);
    }
    for (auto& c : conns)
      if (c.dead) closeFd(c.fd);
    std::erase_if(conns, [](const FakeConnection& c) { return c.dead; });

    std::lock_guard lk(m);
    open = static_cast<int>(std::count_if(conns.begin(), conns.end(),
                                          [](const FakeConnection& c) { return !c.halfClosed; }));
    replying =
        static_cast<int>(std::count_if(conns.begin(), conns.end(), [](const FakeConnection& c) {
          return !c.steps.empty() || !c.out.empty();
        }));
    served = servedHere = ticket;
    cv.notify_all();
  }
}

void FakeInstrument::Impl::acceptAll() {
  for (int fd; (fd = acceptWaiting(listener.fd)) >= 0;) {
    FakeConnection c;
    c.fd = fd;
    conns.push_back(std::move(c));
    std::lock_guard lk(m);
    ++accepted;
  }
}

void FakeInstrument::Impl::readAll(FakeConnection& c) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) {
      // After our side has closed, what the peer still sends is not heard.
      if (c.halfClosed) continue;
      std::lock_guard lk(m);
      recordLocked(c, buf, static_cast<std::size_t>(n), Clock::now());
      cv.notify_all();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of stream or a failure. The pseudo-terminal never ends: we hold its slave.
    if (!c.pty) c.dead = true;
    return;
  }
}

void FakeInstrument::Impl::recordLocked(FakeConnection& c, const char* data, std::size_t n,
                                        Clock::time_point now) {
  received.append(data, n);
  lastByte = now;
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != '\n') {
      c.partial.push_back(data[i]);
      continue;
    }
    lines.push_back(c.partial);
    answerLocked(c, c.partial, now);
    c.partial.clear();
  }
}

void FakeInstrument::Impl::answerLocked(FakeConnection& c, const std::string& line,
                                        Clock::time_point now) {
  const Response* r = nullptr;
  Response shot;
  if (auto o = oneShot.find(line); o != oneShot.end() && !o->second.empty()) {
    shot = std::move(o->second.front());
    o->second.pop_front();
    r = &shot;
  } else if (auto p = permanent.find(line); p != permanent.end()) {
    r = &p->second;
  }
  if (r == nullptr || c.closing) return;
  // Replies go out one after another, as an instrument works through its input.
  const bool idle = c.steps.empty();
  for (auto& s : planReply(*r)) c.steps.push_back(std::move(s));
  if (idle && !c.steps.empty()) c.due = now + c.steps.front().wait;
}

void FakeInstrument::Impl::runDueSteps(FakeConnection& c, Clock::time_point now) {
  while (!c.steps.empty() && now >= c.due) {
    if (c.steps.front().repeat) {
      // A stream: topped up while the peer takes it, never ending.
      while (c.out.size() < kStreamBacklog) c.out += c.steps.front().bytes;
      c.due = now + std::chrono::milliseconds(1);
      return;
    }
    ReplyStep s = std::move(c.steps.front());
    c.steps.pop_front();
    c.out += s.bytes;
    if (s.closeAfter) {
      c.steps.clear();
      // A pseudo-terminal cannot hang up without going away; the reply is just cut off.
      if (!c.pty) c.closing = true;
      return;
    }
    if (!c.steps.empty()) c.due = now + c.steps.front().wait;
  }
}

void FakeInstrument::Impl::flush(FakeConnection& c) {
  while (!c.out.empty() && !c.dead) {
    const ssize_t n = c.pty ? ::write(c.fd, c.out.data(), c.out.size())
                            : ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (c.pty) {
      c.out.clear();
    } else {
      c.dead = true;
    }
    return;
  }
}

void FakeInstrument::Impl::shut(FakeConnection& c) {
  // Shut our side only and keep reading until the peer closes: closing with
  // unread input would send a reset where the client should see end of stream.
  c.closing = false;
  c.halfClosed = true;
  c.partial.clear();
  ::shutdown(c.fd, SHUT_WR);
}

FakeInstrument::FakeInstrument(Transport transport) : impl_(std::make_unique<Impl>(transport)) {}
FakeInstrument::~FakeInstrument() = default;

std::string FakeInstrument::resource() const {
  if (impl_->transport == Transport::pty) return "ASRL" + impl_->pty.slavePath + "::INSTR";
  return "TCPIP0::127.0.0.1::" + std::to_string(impl_->listener.port) + "::SOCKET";
}

std::uint16_t FakeInstrument::port() const { return impl_->listener.port; }

void FakeInstrument::on(const std::string& line, Response r) {
  std::lock_guard lk(impl_->m);
  impl_->permanent[line] = std::move(r);
}

void FakeInstrument::once(const std::string& line, Response r) {
  std::lock_guard lk(impl_->m);
  impl_->oneShot[line].push_back(std::move(r));
}

void FakeInstrument::clearAnswers() {
  std::lock_guard lk(impl_->m);
  impl_->permanent.clear();
  impl_->oneShot.clear();
}

std::vector<std::string> FakeInstrument::lines() const {
  auto lk = impl_->settled();
  return impl_->lines;
}

std::vector<std::string> FakeInstrument::waitLines(std::size_t n,
                                                   std::chrono::milliseconds timeout) const {
  impl_->sync();
  {
    std::unique_lock lk(impl_->m);
    impl_->cv.wait_for(lk, timeout, [&] { return impl_->lines.size() >= n || impl_->stop; });
  }
  return lines();
}

std::string FakeInstrument::received() const {
  auto lk = impl_->settled();
  return impl_->received;
}

void FakeInstrument::clearLines() {
  auto lk = impl_->settled();
  impl_->lines.clear();
  impl_->received.clear();
}

int FakeInstrument::connectionsAccepted() const {
  impl_->sync();
  std::lock_guard lk(impl_->m);
  return impl_->accepted;
}

bool FakeInstrument::connected() const {
  impl_->sync();
  std::lock_guard lk(impl_->m);
  return impl_->open > 0;
}

void FakeInstrument::sendUnasked(const std::string& bytes) {
  {
    std::lock_guard lk(impl_->m);
    impl_->unasked.push_back(bytes);
  }
  impl_->sync();
}

void FakeInstrument::dropConnection() {
  {
    std::lock_guard lk(impl_->m);
    impl_->dropRequested = true;
  }
  impl_->sync();
}

bool FakeInstrument::waitRepliesSent(std::chrono::milliseconds timeout) const {
  impl_->sync();
  std::unique_lock lk(impl_->m);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->replying == 0 || impl_->stop; });
}

}  // namespace kelox::test
