// A listening TCP socket on the event loop: accepts each newcomer (the
// admission check of Limits first), keeps count of the connections it
// handed out and closes those beyond Limits::maxConnections at once, with
// an orderly close the client sees. Out of descriptors, the newcomer is
// accepted on a spare descriptor and closed, and the listener rests for
// 100 ms, so the loop never spins on a backlog it cannot take.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server {

class TcpListener final : private FdHandler {
 public:
  // Given each admitted connection (non-blocking, TCP_NODELAY set); it
  // calls connectionEnded() once that connection has gone.
  using Accept = std::function<void(int fd, const sockaddr_storage& peer)>;

  // Takes the listening descriptor over. `name` is for the log.
  TcpListener(EventLoop& loop, int fd, const Limits& limits, Log& log, std::string name,
              Accept accept);
  ~TcpListener() override;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  void connectionEnded() { --active_; }
  int active() const { return active_; }
  // A cap other than Limits::maxConnections (VXI-11: one per service and supply).
  void setMaxConnections(int max) { max_ = max; }

 private:
  void onReady(std::uint32_t events) override;
  void rest();
  void admit(int fd, const sockaddr_storage& peer);
  void decideWaiting();

  EventLoop& loop_;
  int fd_;
  const Limits& limits_;
  Log& log_;
  const std::string name_;
  Accept accept_;
  int max_;
  int active_ = 0;
  int spare_ = -1;
  EventLoop::TimerId resting_{};
  std::vector<std::pair<int, sockaddr_storage>>
      waiting_;  // over the cap, decided at the turn's end
};

}  // namespace kelox::server
