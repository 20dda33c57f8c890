// The HiSLIP server (what VISA opens as TCPIP::host::hislip<i>::INSTR),
// versions 1.0 and 1.1: one port for both channels of every session,
// devices hislip0 .. hislip<N-1> in the order given (an empty sub-address is
// hislip0).
//
// A session is a sync and an async connection and one session of its
// device. The sync channel takes messages in order: each is written to the
// device once the session may use it (the device's locks, shared with
// VXI-11), and its response is read and sent as Data messages of the
// client's maximum size, the last one DataEnd, carrying the message's id.
// A message that comes while the device still has a response to the one
// before (awaitingReply) waits for it; otherwise it ends that read.
// Synchronized mode: a new message while a response is unacknowledged
// interrupts it (Interrupted, AsyncInterrupted). The async channel takes
// locks (waiting up to their time-out), lock information, status queries
// (answered once the message they name has been handled, up to 1 s),
// device clear, remote/local and the maximum message size, and carries the
// device's service requests.
//
// Each connection's bytes go through its Stream (server/net/connection.hpp),
// so a TLS layer can be slotted in per connection (HiSLIP 2.0's StartTLS)
// with whatever input is buffered handed over, and every message passes
// through one dispatch per channel, where a session not yet authenticated
// would be refused Data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "server/locks.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server::hislip {

struct Config {
  std::string listen = "127.0.0.1";
  int port = -1;                // -1: 4880 when it can be bound, else a free one
  bool preferOverlap = false;   // the mode offered in InitializeResponse
  bool dropAsyncFault = false;  // the simulator's fault: each async channel closes once set up
  std::uint64_t maxMessage = 1u << 20;  // the largest payload taken, and the one offered
};

class Server {
 public:
  // Binds, or null with a message in `error`.
  static std::unique_ptr<Server> start(EventLoop& loop, std::vector<ServedDevice*> devices,
                                       const Config& config, const Limits& limits, Log& log,
                                       std::string& error);
  virtual ~Server() = default;
  virtual const std::string& host() const = 0;
  virtual std::uint16_t port() const = 0;
  // TCPIP0::<host>::hislip<i>[,<port>]::INSTR (the port when it is not 4880).
  virtual std::vector<std::string> resourceNames() const = 0;
};

}  // namespace kelox::server::hislip
