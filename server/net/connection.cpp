#include "server/net/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelox::server {

namespace {

constexpr std::size_t readChunk = 65536;
// How often a busy connection's idleness is looked at again.
constexpr auto busyRecheck = std::chrono::milliseconds(100);

class PlainStream final : public Stream {
 public:
  PlainStream(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  ssize_t read(void* to, std::size_t n) override { return ::read(fd_, to, n); }
  ssize_t write(const void* from, std::size_t n) override {
    return terminal_ ? ::write(fd_, from, n) : ::send(fd_, from, n, MSG_NOSIGNAL);
  }

 private:
  int fd_;
  bool terminal_;
};

}  // namespace

std::unique_ptr<Stream> plainStream(int fd, bool terminal) {
  return std::make_unique<PlainStream>(fd, terminal);
}

Connection::Connection(EventLoop& loop, int fd, const Limits& limits, Log& log, std::string name,
                       ConnectionHandler& handler, bool terminal)
    : loop_(loop),
      fd_(fd),
      stream_(plainStream(fd, terminal)),
      limits_(limits),
      log_(log),
      name_(std::move(name)),
      handler_(handler),
      terminal_(terminal),
      lastActive_(Clock::now()) {
  watched_ = EPOLLIN;
  loop_.watch(fd_, watched_, this);
  if (limits_.idleTimeout.count() > 0 && !terminal_)
    idleTimer_ = loop_.addTimer(lastActive_ + limits_.idleTimeout, [this] { checkIdle(); });
}

Connection::~Connection() {
  loop_.cancelEndOfTurn(this);
  if (fd_ >= 0) {
    loop_.unwatch(fd_);
    ::close(fd_);
  }
  loop_.cancelTimer(idleTimer_);
  loop_.cancelTimer(halfOpenTimer_);
  loop_.cancelTimer(sendTimer_);
  *alive_ = false;
}

void Connection::consume(std::size_t n) {
  inStart_ += std::min(n, in_.size() - inStart_);
  if (inStart_ == in_.size()) {
    in_.clear();
    inStart_ = 0;
  }
  updateWatch();
}

void Connection::pauseInput(bool paused) {
  paused_ = paused;
  updateWatch();
}

void Connection::send(std::string_view bytes) {
  if (closed() || bytes.empty()) return;
  if (queuedOutput() + bytes.size() > limits_.maxQueuedOutput) {
    if (terminal_) return;  // nobody reads the terminal: the reply is lost
    end(Ending::timedOut,
        "output not read (" + std::to_string(queuedOutput() + bytes.size()) + " bytes waiting)");
    return;
  }
  out_.append(bytes);
  loop_.atEndOfTurn(this, [this] { flush(); });
}

void Connection::closeAfterOutput(std::string why) {
  if (closed()) return;
  closing_ = true;
  closingWhy_ = std::move(why);
  if (queuedOutput() == 0 && !stream_->hasOutput()) {
    end(Ending::byServer, closingWhy_);
    return;
  }
  updateWatch();
}

void Connection::close(std::string why) { end(Ending::byServer, std::move(why)); }

void Connection::end(Ending how, std::string why) {
  if (closed()) return;
  ending_ = how;
  if (log_.on()) log_.line(name_ + " closed" + (why.empty() ? "" : ": " + why));
  loop_.cancelEndOfTurn(this);
  loop_.unwatch(fd_);
  ::close(fd_);
  fd_ = -1;
  loop_.cancelTimer(idleTimer_);
  loop_.cancelTimer(halfOpenTimer_);
  loop_.cancelTimer(sendTimer_);
  out_.clear();
  outStart_ = 0;
  // Heard from a task of its own: the handler may destroy this at once.
  loop_.post([this, alive = alive_] {
    if (*alive) handler_.onClosed(*this);
  });
}

void Connection::armHalfOpen(bool armed, std::string step) {
  if (closed()) return;
  if (!armed) {
    loop_.cancelTimer(halfOpenTimer_);
  } else if (EventLoop::noTimer(halfOpenTimer_) && limits_.halfOpenTimeout.count() > 0) {
    halfOpenStep_ = step.empty() ? "a protocol step begun" : std::move(step);
    halfOpenTimer_ = loop_.addTimer(Clock::now() + limits_.halfOpenTimeout, [this] {
      halfOpenTimer_ = {};
      end(Ending::timedOut, halfOpenStep_ + " and not finished in time");
    });
  }
}

void Connection::touch() { lastActive_ = Clock::now(); }

void Connection::onReady(std::uint32_t events) {
  const bool reading = (watched_ & EPOLLIN) != 0;
  if (events & EPOLLOUT) flush();
  if (closed()) return;
  if (reading && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    readSome();
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    // Not reading now, and the peer has gone both ways: nothing more can be
    // sent or taken.
    if (!terminal_) end(Ending::lost, "connection lost");
  }
}

bool Connection::wantsInput() const {
  return !paused_ && !closing_ && !afterOutput_ && in_.size() - inStart_ < limits_.maxBufferedInput;
}

void Connection::readSome() {
  if (!wantsInput()) return updateWatch();
  char buffer[readChunk];  // not read into in_ itself: growing a string zero-fills it
  const ssize_t n = stream_->read(
      buffer, std::min(readChunk, limits_.maxBufferedInput - (in_.size() - inStart_)));
  if (n > 0) {
    if (inStart_ > 0 && inStart_ == in_.size()) {
      in_.clear();
      inStart_ = 0;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
    lastActive_ = Clock::now();
    handler_.onInput(*this);
    if (!closed()) updateWatch();
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // A layer's read may have answered the peer (a handshake's flight).
    if (stream_->hasOutput()) return flush();
    return updateWatch();
  }
  if (terminal_) return;  // a pseudo-terminal has no peer to lose
  if (n == 0) return end(Ending::byPeer, "");
  const std::string why = stream_->failure();
  end(Ending::lost, why.empty() ? "connection lost" : why);
}

void Connection::readLater() {
  if (readPosted_) return;
  readPosted_ = true;
  loop_.post([this, alive = alive_] {
    if (!*alive) return;
    readPosted_ = false;
    if (!closed() && wantsInput()) readSome();
  });
}

void Connection::afterOutput(std::function<void()> then) {
  if (closed()) return;
  afterOutput_ = std::move(then);
  updateWatch();  // nothing more is read meanwhile
  flush();
}

void Connection::setStream(const std::function<std::unique_ptr<Stream>(std::string&)>& make) {
  if (closed()) return;
  std::string input(in_, inStart_);
  in_.clear();
  inStart_ = 0;
  stream_ = make(input);
  in_ = std::move(input);
  updateWatch();
  // The new stream's first bytes may be in hand already, and bytes the old
  // one kept are input the handler has not heard of.
  readLater();
  if (!in_.empty())
    loop_.post([this, alive = alive_] {
      if (*alive && !closed() && !in_.empty()) handler_.onInput(*this);
    });
}

void Connection::flush() {
  while (!closed() && outStart_ < out_.size()) {
    const ssize_t n = stream_->write(out_.data() + outStart_, out_.size() - outStart_);
    if (n > 0) {
      outStart_ += static_cast<std::size_t>(n);
      lastActive_ = Clock::now();  // the idle time counts from the last reply too
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (terminal_) {
      out_.clear();
      outStart_ = 0;
      break;
    }
    const std::string why = stream_->failure();
    end(Ending::lost, why.empty() ? "connection lost" : why);
    return;
  }
  if (closed()) return;
  // What a layer keeps of its own (a record the socket did not take).
  if (stream_->hasOutput() && !stream_->flush() && !terminal_) {
    const std::string why = stream_->failure();
    return end(Ending::lost, why.empty() ? "connection lost" : why);
  }
  if (outStart_ == out_.size()) {
    out_.clear();
    outStart_ = 0;
  }
  if (out_.empty() && !stream_->hasOutput()) {
    loop_.cancelTimer(sendTimer_);
    if (closing_) return end(Ending::byServer, closingWhy_);
    if (afterOutput_) {
      const auto then = std::move(afterOutput_);
      afterOutput_ = nullptr;
      then();
      if (closed()) return;
    }
  } else {
    // The peer takes nothing: cut it off once that has lasted sendTimeout.
    if (outStart_ > readChunk) {
      out_.erase(0, outStart_);
      outStart_ = 0;
    }
    loop_.cancelTimer(sendTimer_);
    if (!terminal_ && limits_.sendTimeout.count() > 0)
      sendTimer_ = loop_.addTimer(Clock::now() + limits_.sendTimeout, [this] {
        sendTimer_ = {};
        end(Ending::timedOut, "the client takes none of its output");
      });
  }
  updateWatch();
}

void Connection::updateWatch() {
  if (closed()) return;
  std::uint32_t want = 0;
  if (wantsInput()) want |= EPOLLIN;
  if (outStart_ < out_.size() || stream_->hasOutput()) want |= EPOLLOUT;
  if (want != watched_) {
    watched_ = want;
    loop_.modify(fd_, want);
  }
  // Input a layer holds comes without the socket saying so.
  if ((want & EPOLLIN) && stream_->hasInput()) readLater();
}

void Connection::checkIdle() {
  idleTimer_ = {};
  if (closed()) return;
  const Deadline now = Clock::now();
  Deadline next = lastActive_ + limits_.idleTimeout;
  if (next <= now) {
    // Decided once this turn's completions have run: a reply that became
    // due in this same turn is no idleness.
    loop_.post([this, alive = alive_] {
      if (!*alive || closed()) return;
      const Deadline at = Clock::now();
      if (lastActive_ + limits_.idleTimeout <= at && !handler_.busy(*this) && queuedOutput() == 0 &&
          !closing_)
        return end(Ending::timedOut, "idle");
      const Deadline again =
          std::max(lastActive_ + limits_.idleTimeout,
                   at + std::min<Clock::duration>(limits_.idleTimeout, busyRecheck));
      idleTimer_ = loop_.addTimer(again, [this] { checkIdle(); });
    });
    return;
  }
  idleTimer_ = loop_.addTimer(next, [this] { checkIdle(); });
}

}  // namespace kelox::server
