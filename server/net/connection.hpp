// One client connection on the event loop, as every server of the layer
// keeps it: non-blocking byte I/O through a Stream, input buffered up to a
// cap (then reading stops, so TCP pushes back), output queued up to a cap
// and sent at the end of the loop's turn (waiting for EPOLLOUT when the
// peer is slow), and the idle, half-open and send time-outs of Limits.
//
// What the bytes mean is the ConnectionHandler's business: it is told of
// new input and takes what it has handled; it answers with send(). A
// connection is closed by close() (or by a time-out, a cap, the peer); the
// handler hears of it once, from a task of its own (never from inside a
// call it made), and may then destroy the connection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server {

// The byte I/O of one connection: plain TCP (or a terminal), or a TLS layer
// over the socket (server/secure/tls_stream.hpp) slotted in per connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // >0 bytes, 0 end of stream, -1 with errno set (EAGAIN: nothing now;
  // anything else: the stream is broken, failure() says how).
  virtual ssize_t read(void* to, std::size_t n) = 0;
  virtual ssize_t write(const void* from, std::size_t n) = 0;
  // A layer that keeps bytes of its own: input read() gives without the
  // socket being readable again (decrypted, or received and not yet
  // decrypted), and output still to reach the socket (a record, a
  // handshake's flight), sent by flush() (false: the stream is broken).
  virtual bool hasInput() const { return false; }
  virtual bool hasOutput() const { return false; }
  virtual bool flush() { return true; }
  // Why the stream broke, for the log ("" when it says nothing).
  virtual std::string failure() const { return {}; }
};

// A socket (send with MSG_NOSIGNAL) or a terminal (plain read and write).
std::unique_ptr<Stream> plainStream(int fd, bool terminal);

class Connection;

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Bytes arrived: they are at the end of c.input(); take what is handled
  // with c.consume().
  virtual void onInput(Connection& c) = 0;
  // The connection has closed (why: for the log). Runs from a task of its
  // own; the handler may destroy c.
  virtual void onClosed(Connection& c) = 0;
  // Whether a request of the client is under way, so that its silence is
  // no idleness (a reply is still to come).
  virtual bool busy(const Connection&) const { return false; }
};

class Connection final : private FdHandler {
 public:
  // Takes fd (non-blocking) over; `terminal`: a pseudo-terminal, which has
  // no peer to lose (end of stream and write errors do not close it, and
  // output over the cap is dropped).
  Connection(EventLoop& loop, int fd, const Limits& limits, Log& log, std::string name,
             ConnectionHandler& handler, bool terminal = false);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What has arrived and is not yet taken.
  std::string_view input() const { return std::string_view(in_).substr(inStart_); }
  void consume(std::size_t n);
  // Stops (or starts again) reading the client, whatever is buffered.
  void pauseInput(bool paused);

  // Queues bytes; they leave at the end of this turn of the loop.
  void send(std::string_view bytes);
  std::size_t queuedOutput() const { return out_.size() - outStart_; }
  // Closes once the queued output is out.
  void closeAfterOutput(std::string why);
  // Closes now; what is queued is dropped.
  void close(std::string why);
  bool closed() const { return fd_ < 0; }
  bool closing() const { return closing_; }
  // How a closed connection ended: the client went without a word (reset,
  // or timed out: idle, half-open, not reading) or not.
  enum class Ending { open, byPeer, byServer, lost, timedOut };
  Ending ending() const { return ending_; }
  bool abandonedByClient() const { return ending_ == Ending::lost || ending_ == Ending::timedOut; }

  // The half-open time-out runs while armed: a protocol step the client has
  // begun and not finished (no first message, a partial record, a TLS
  // handshake); `step` names it in the log line when it runs out.
  void armHalfOpen(bool armed, std::string step = {});
  // The idle time counts from now (a reply went out on the client's behalf).
  void touch();
  // The last byte in or out.
  Deadline lastActive() const { return lastActive_; }

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  // Runs then() once the output queued now has left (at once when none
  // is), from inside the flush that sent the last of it; until then nothing
  // more is read (a StartTLS's plain answer goes out before TLS begins).
  void afterOutput(std::function<void()> then);
  bool waitingForOutput() const { return static_cast<bool>(afterOutput_); }
  // Replaces the byte I/O now (a TLS layer slotted in after StartTLS, plain
  // TCP again after its end). make() is given the input not yet taken: it
  // takes what belongs to the new stream (the peer's first TLS bytes, read
  // ahead with the message that started it) or adds what the old stream
  // kept (the bytes behind a close_notify), and returns the new stream.
  // The input is then read through the new stream at once, whether or not
  // the socket has more. Never from inside the old stream's own calls.
  void setStream(const std::function<std::unique_ptr<Stream>(std::string& input)>& make);
  Stream& stream() { return *stream_; }

 private:
  void onReady(std::uint32_t events) override;
  void readSome();
  void flush();
  void updateWatch();
  void checkIdle();
  void end(Ending how, std::string why);
  bool wantsInput() const;
  // Reads again from a task of its own: the stream holds input the socket
  // will not announce.
  void readLater();

  EventLoop& loop_;
  int fd_;
  std::unique_ptr<Stream> stream_;
  std::function<void()> afterOutput_;
  bool readPosted_ = false;
  const Limits& limits_;
  Log& log_;
  const std::string name_;
  ConnectionHandler& handler_;
  const bool terminal_;

  std::string in_;
  std::size_t inStart_ = 0;
  bool paused_ = false;
  std::string out_;
  std::size_t outStart_ = 0;
  bool closing_ = false;
  std::string closingWhy_;
  Ending ending_ = Ending::open;
  std::uint32_t watched_ = 0;

  Deadline lastActive_;
  std::string halfOpenStep_;
  EventLoop::TimerId idleTimer_{}, halfOpenTimer_{}, sendTimer_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed
};

}  // namespace kelox::server
