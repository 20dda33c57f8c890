#include "server/socket/socket_server.hpp"

#include <unistd.h>

#include "server/net/connection.hpp"

namespace kelox::server {

namespace {
// The most input handed to the device in one write.
constexpr std::size_t writePiece = 65536;
}  // namespace

class SocketServer::Client final : public ConnectionHandler {
 public:
  Client(SocketServer& server, int fd, bool terminal, std::unique_ptr<DeviceSession> session,
         std::string name)
      : server_(server),
        locks_(server.served_.locks),
        terminal_(terminal),
        session_(std::move(session)),
        connection_(server.loop_, fd, server.limits_, server.log_, std::move(name), *this,
                    terminal) {
    startRead(Deadline::max());
  }
  // A wait for the lock goes with its client.
  ~Client() override { locks_.releaseAll(owner_); }

  bool terminal() const { return terminal_; }

  void onInput(Connection&) override {
    // While a write is under way the input waits in the connection's buffer
    // (which stops reading at its cap: TCP pushes back), as it does while
    // another client holds the lock.
    if (writing_ || cancelling_ || lockWait_) return;
    if (reading_) {
      // Input ends the read under way; it is written once that read is done.
      cancelling_ = true;
      session_->cancel();
      return;
    }
    startWrite();
  }

  void onClosed(Connection& c) override {
    // A raw socket's client ends its session by closing the connection; a
    // reset or a time-out is a client gone without a word.
    if (c.abandonedByClient()) session_->abandoned();
    // The session goes first, so that none of its completions runs later.
    session_.reset();
    server_.closed(this);
  }

  bool busy(const Connection&) const override {
    return writing_ || lockWait_ || (session_ && session_->awaitingReply());
  }

 private:
  void startWrite() {
    if (!locks_.mayUse(owner_)) {
      lockWait_ = true;
      locks_.wait(
          owner_, [this] { return locks_.mayUse(owner_); }, Deadline::max(),
          [this](bool) {
            lockWait_ = false;
            if (!connection_.closed() && !connection_.input().empty()) startWrite();
          });
      return;
    }
    const std::string_view in = connection_.input();
    std::string piece(in.substr(0, writePiece));
    connection_.consume(piece.size());
    // A line begun and not finished counts against the half-open time-out.
    if (!terminal_) connection_.armHalfOpen(piece.back() != '\n');
    writing_ = true;
    session_->write(std::move(piece), false, Deadline::max(), [this](Outcome outcome) {
      writing_ = false;
      if (outcome == Outcome::lost || outcome == Outcome::ioError) return lose(outcome);
      if (hungUp()) return;
      // More input waiting: see first whether a reply is there, without waiting.
      startRead(connection_.input().empty() ? Deadline::max() : Clock::now());
    });
  }

  void startRead(Deadline deadline) {
    reading_ = true;
    session_->read(writePiece, -1, deadline, [this](ReadResult r) {
      reading_ = false;
      cancelling_ = false;
      connection_.send(r.bytes);
      if (r.outcome == Outcome::lost || r.outcome == Outcome::ioError) return lose(r.outcome);
      if (hungUp()) return;
      if (!connection_.input().empty()) return startWrite();
      startRead(Deadline::max());  // more replies may follow
    });
  }

  // The drop fault: what is queued goes out, then the connection closes.
  bool hungUp() {
    if (terminal_ || !session_->hangUp()) return false;
    connection_.closeAfterOutput("the device asked to drop the client");
    return true;
  }

  void lose(Outcome outcome) {
    connection_.closeAfterOutput(outcome == Outcome::lost ? "the device is gone"
                                                          : "the device failed");
  }

  SocketServer& server_;
  DeviceLocks& locks_;
  const DeviceLocks::Owner owner_ = DeviceLocks::newOwner();
  const bool terminal_;
  std::unique_ptr<DeviceSession> session_;
  Connection connection_;
  bool writing_ = false;
  bool reading_ = false;
  bool cancelling_ = false;
  bool lockWait_ = false;
};

SocketServer::SocketServer(EventLoop& loop, ServedDevice& served, int listenFd,
                           const Limits& limits, Log& log, std::string name)
    : loop_(loop), served_(served), limits_(limits), log_(log), name_(std::move(name)) {
  if (listenFd >= 0)
    listener_ = std::make_unique<TcpListener>(
        loop_, listenFd, limits_, log_, "[" + name_ + "0]",
        [this](int fd, const sockaddr_storage&) { accept(fd, false); });
}

SocketServer::~SocketServer() {
  // Sessions before their connections, so no completion finds a client gone.
  clients_.clear();
}

bool SocketServer::serveTerminal(int fd) {
  accept(fd, true);
  return !clients_.empty();
}

void SocketServer::accept(int fd, bool terminal) {
  std::unique_ptr<DeviceSession> session = served_.device.open(loop_, [](std::uint8_t) {});
  const std::string name = "[" + name_ + std::to_string(nextId_++) + "]";
  if (!session) {  // the device takes no more: an orderly close
    if (log_.on()) log_.line(name + " connection refused");
    ::close(fd);
    if (!terminal) listener_->connectionEnded();
    return;
  }
  auto client = std::make_unique<Client>(*this, fd, terminal, std::move(session), name);
  if (log_.on()) log_.line(name + " connected");
  Client* c = client.get();
  clients_.emplace(c, std::move(client));
}

void SocketServer::closed(Client* c) {
  const bool terminal = c->terminal();
  clients_.erase(c);
  if (listener_ && !terminal) listener_->connectionEnded();
}

}  // namespace kelox::server
