// The HiSLIP server (what VISA opens as TCPIP::host::hislip<i>::INSTR),
// versions 1.0 and 1.1, and 2.0 with its secure connection when a TLS
// identity is given: one port for both channels of every session, devices
// hislip0 .. hislip<N-1> in the order given (an empty sub-address is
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
// device's service requests. Session ids are random among the free ones,
// and a session's async channel is taken only from its sync channel's
// address (and, over TLS, with the same client certificate, or none).
//
// The secure connection (2.0): AsyncStartTLS switches the async channel to
// TLS (its answer goes out plain, the handshake follows at once), StartTLS
// the sync channel; each connection's Stream (server/net/connection.hpp)
// is replaced by a TLS one (server/secure/tls_stream.hpp) that takes over
// whatever input came behind the message, and every handshake is bounded
// by the half-open time-out. Then SASL on the sync channel (GNU SASL, the
// users file: server/secure/sasl.hpp); an authentication lasts as long as
// the encrypted connection (AsyncEndTLS, EndTLS end both). With
// requireEncryption a 1.x client is refused at Initialize (FatalError 5),
// the feature bits say encryption is mandatory, and until the session is
// encrypted and authenticated every message that acts on the device or its
// locks (guardedTypes in the source) is refused with Error 5 and not done;
// a session not authenticated within the half-open time-out is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "server/locks.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"
#include "server/secure/sasl.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::server::hislip {

struct Config {
  std::string listen = "127.0.0.1";
  int port = -1;                // -1: 4880 when it can be bound, else a free one
  bool preferOverlap = false;   // the mode offered in InitializeResponse
  bool dropAsyncFault = false;  // the simulator's fault: each async channel closes once set up
  std::uint64_t maxMessage = 1u << 20;  // the largest payload taken, and the one offered
  // HiSLIP 2.0's secure connection, offered when tls is set (borrowed: it
  // outlives the server; server/secure/identity.hpp makes one).
  SSL_CTX* tls = nullptr;
  bool requireEncryption = false;
  secure::SaslPolicy sasl;  // who may authenticate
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
