// The adapter on the server layer's event loop: its pseudo-terminal, or its
// TCP port with any number of connections (each an adapter of its own on
// the one bus). Each connection is the layer's (server/net/connection.hpp):
// --max-clients, --idle-timeout and the output cap hold here as on every
// server. A client that does not read stops being read once the output
// waiting for it (its connection's, the adapter's, the supplies' unread
// replies) reaches half the cap, so it cannot grow the simulator; output
// past the whole cap closes its connection, with a log line.
#include "prologix/serve.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/pty_port.hpp"
#include "prologix/bus.hpp"
#include "server/limits.hpp"
#include "server/loop/event_loop.hpp"
#include "server/net/bind.hpp"
#include "server/net/connection.hpp"
#include "server/net/listener.hpp"

namespace kelox::sim::prologix {
namespace {

namespace srv = kelox::server;

// How often a client held back for its unread output is looked at again.
constexpr auto heldRecheck = std::chrono::milliseconds(50);

class AdapterClient final : public srv::ConnectionHandler {
 public:
  AdapterClient(srv::EventLoop& loop, int fd, bool terminal, Bus& bus, AdapterFaults faults,
                std::size_t lineCap, const srv::Limits& limits, Log& log,
                std::function<void(AdapterClient*)> gone)
      : loop_(loop),
        bus_(bus),
        limits_(limits),
        adapter_(bus, faults, lineCap),
        connection_(loop, fd, limits, log, terminal ? "adapter (terminal)" : "adapter", *this,
                    terminal),
        gone_(std::move(gone)) {}
  ~AdapterClient() override {
    loop_.cancelTimer(wake_);
    loop_.cancelTimer(recheck_);
  }

  void onInput(srv::Connection&) override {
    if (overCap()) return holdBack();
    adapter_.receive(connection_.input(), Clock::now());
    connection_.consume(connection_.input().size());
    pump();
  }
  // The callback destroys this: it runs from a copy.
  void onClosed(srv::Connection&) override {
    const auto gone = gone_;
    gone(this);
  }
  // A read under way or output held back is no idleness.
  bool busy(const srv::Connection&) const override {
    return adapter_.wake() != Clock::time_point::max() ||
           adapter_.outputDue() != Clock::time_point::max();
  }

 private:
  bool overCap() const {
    return connection_.queuedOutput() + adapter_.heldBytes() + bus_.waitingBytes() >=
           limits_.maxQueuedOutput / 2;
  }
  void holdBack() {
    connection_.pauseInput(true);
    if (!srv::EventLoop::noTimer(recheck_)) return;
    recheck_ = loop_.addTimer(Clock::now() + heldRecheck, [this] {
      recheck_ = {};
      if (overCap()) return holdBack();
      connection_.pauseInput(false);
      if (!connection_.input().empty()) onInput(connection_);
    });
  }

  // Moves the adapter on, sends what is due, and sets the timer for its next step.
  void pump() {
    if (connection_.closed()) return;
    const Clock::time_point now = Clock::now();
    adapter_.advance(now);
    const std::string out = adapter_.takeOutput(now);
    if (!out.empty()) {
      connection_.send(out);
      connection_.touch();
    }
    loop_.cancelTimer(wake_);
    const Clock::time_point next = std::min(adapter_.wake(), adapter_.outputDue());
    if (next != Clock::time_point::max())
      wake_ = loop_.addTimer(std::max(next, now), [this] {
        wake_ = {};
        pump();
      });
  }

  srv::EventLoop& loop_;
  Bus& bus_;
  const srv::Limits& limits_;
  Adapter adapter_;
  srv::Connection connection_;
  std::function<void(AdapterClient*)> gone_;
  srv::EventLoop::TimerId wake_{}, recheck_{};
};

}  // namespace

int serve(const Options& o, Rack& rack, Log& log, int stopFd) {
  std::string error;
  int listenFd = -1;
  PtyPort pty;
  std::string declaration;
  if (o.pty) {
    pty = openPty(error);
    if (pty.master >= 0)
      declaration = "0=prologix:serial:" + pty.resource.substr(4, pty.resource.size() - 4 - 7);
  } else {
    srv::BoundSocket bound;
    listenFd = srv::bindSocket(o.listen, o.port, SOCK_STREAM, &bound, error);
    if (listenFd >= 0)
      declaration = "0=prologix:tcp:" + bound.host + ":" + std::to_string(bound.port);
  }
  if (declaration.empty()) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("KELOX_VISA_GPIB_BOARDS=%s\n", declaration.c_str());
  for (int i = 1; i <= rack.size(); ++i) std::printf("GPIB0::%d::INSTR\n", i);
  std::fflush(stdout);

  srv::Limits limits;
  limits.maxConnections = o.maxClients;
  limits.idleTimeout =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(o.idleTimeout * 1000.0)));
  srv::EventLoop loop;
  Bus bus(rack, static_cast<std::size_t>(o.maxLine), log);
  const AdapterFaults faults{o.adapterSilent, o.adapterDelayMs};
  std::map<AdapterClient*, std::unique_ptr<AdapterClient>> clients;
  std::unique_ptr<srv::TcpListener> listener;
  const auto add = [&](int fd, bool terminal) {
    auto c = std::make_unique<AdapterClient>(loop, fd, terminal, bus, faults,
                                             static_cast<std::size_t>(o.maxLine), limits, log,
                                             [&clients, &listener](AdapterClient* gone) {
                                               clients.erase(gone);
                                               if (listener) listener->connectionEnded();
                                             });
    AdapterClient* key = c.get();
    clients.emplace(key, std::move(c));
  };
  if (o.pty) add(pty.master, true);
  if (listenFd >= 0)
    listener = std::make_unique<srv::TcpListener>(loop, listenFd, limits, log, "adapter",
                                                  [&](int fd, const sockaddr_storage&) {
                                                    log.line("adapter: connection");
                                                    add(fd, false);
                                                  });
  const int status = loop.run(stopFd);
  clients.clear();
  listener.reset();
  if (pty.heldSlave >= 0) close(pty.heldSlave);
  return status;
}

}  // namespace kelox::sim::prologix
