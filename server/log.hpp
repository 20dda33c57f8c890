// The log on standard error (kelox-sim --verbose, and any program the
// servers run in). Logging never blocks a server thread or the event loop: lines go to a bounded
// buffer that a thread of its own writes out, and when nobody reads standard error (a full pipe)
// the lines beyond the buffer are dropped and counted, never waited for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelox::server {

class Log {
 public:
  // Lines go out as "<program>: <text>"; stamped, with the UTC time before
  // them ("2024-05-01T12:00:00Z <program>: <text>", a long-running server's log).
  explicit Log(bool on, std::string program = "kelox-sim", bool stamped = false);
  ~Log();  // writes out what is buffered, waiting at most a second for the reader
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Whether anything is logged; off without --verbose.
  bool on() const { return on_; }
  // Adds "<program>: <text>\n"; safe from any thread.
  void line(std::string_view text);

 private:
  void writeOut();

  const bool on_;
  const bool stamped_;
  const std::string prefix_;  // "<program>: "
  std::mutex m_;
  std::condition_variable wake_;
  std::string buffer_;  // guarded by m_
  long dropped_ = 0;    // guarded by m_: lines lost to a full buffer
  bool stopping_ = false;
  std::thread writer_;
};

// Bytes as printable ASCII, others as \xNN, cut after 200 bytes: for log lines.
std::string printable(std::string_view bytes);

}  // namespace kelox::server
