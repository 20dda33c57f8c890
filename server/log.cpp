#include "server/log.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace kelox::server {

namespace {
constexpr std::size_t bufferCap = 256 * 1024;
constexpr int pollMs = 100;

// The UTC time of a stamped line, to the second.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm = {};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ ", &tm);
  return text;
}

}  // namespace

Log::Log(bool on, std::string program, bool stamped)
    : on_(on), stamped_(stamped), prefix_(std::move(program) + ": ") {
  if (on_) writer_ = std::thread([this] { writeOut(); });
}

Log::~Log() {
  if (!on_) return;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void Log::line(std::string_view text) {
  if (!on_) return;
  const std::string stamp = stamped_ ? utcNow() : std::string();
  {
    std::lock_guard lk(m_);
    if (buffer_.size() + stamp.size() + text.size() + prefix_.size() + 1 > bufferCap) {
      ++dropped_;
      return;
    }
    buffer_ += stamp;
    buffer_ += prefix_;
    buffer_ += text;
    buffer_ += '\n';
  }
  wake_.notify_one();
}

// Writes only when standard error can take a piece without blocking (poll
// says so, and a pipe takes PIPE_BUF bytes whole then), so this thread too
// notices a stop while the reader is gone.
void Log::writeOut() {
  using Clock = std::chrono::steady_clock;
  std::string out;
  Clock::time_point giveUp = Clock::time_point::max();
  for (;;) {
    {
      std::unique_lock lk(m_);
      if (out.empty())
        wake_.wait(lk, [this] { return stopping_ || !buffer_.empty() || dropped_ > 0; });
      if (out.empty()) {  // take the next batch only once the last is out: bounded memory
        if (dropped_ > 0)
          out = prefix_ + std::to_string(std::exchange(dropped_, 0)) +
                " log lines dropped (standard error not read)\n";
        out += buffer_;
        buffer_.clear();
      }
      if (stopping_ && giveUp == Clock::time_point::max())
        giveUp = Clock::now() + std::chrono::seconds(1);
      if (stopping_ && (out.empty() || Clock::now() >= giveUp)) return;
    }
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&p, 1, pollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      out.clear();  // nobody will read it
      continue;
    }
    const ssize_t n = write(STDERR_FILENO, out.data(), std::min<std::size_t>(out.size(), PIPE_BUF));
    if (n > 0)
      out.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      out.clear();
  }
}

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

}  // namespace kelox::server
