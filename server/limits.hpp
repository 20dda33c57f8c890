// What any one client may cost a server, and how long a server waits for
// it: the same table for every server of the layer (server/README.md lists
// it with the reasons). A program sets the fields its options name
// (kelox-sim: --max-clients, --idle-timeout) and keeps the rest.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace kelox::server {

struct Limits {
  // Connections one listener serves at once; more are accepted and closed
  // at once (an orderly close, so the client sees it).
  int maxConnections = 64;
  // Clients of one device at once (VXI-11 links, HiSLIP sessions), over all
  // connections of a server.
  int maxSessionsPerDevice = 64;
  // VXI-11 links one connection may create.
  int maxLinksPerConnection = 16;
  // Output waiting for a client that does not read it: past this the
  // connection is closed (a terminal's replies are dropped instead).
  std::size_t maxQueuedOutput = 1 << 20;
  // Input received and not yet handled: past this the server stops reading
  // the connection until it has caught up (TCP pushes back on the client).
  std::size_t maxBufferedInput = 1 << 20;
  // Requests of one client waiting at once (HiSLIP status queries and lock
  // requests, VXI-11 service requests on their way to the client).
  int maxPendingRequests = 16;

  // Closes a connection that has sent nothing and been sent nothing for
  // this long while no request of it is under way; zero: never (a driver
  // session may rightly sit idle for hours).
  std::chrono::milliseconds idleTimeout{0};
  // Closes a connection whose protocol has started and stalled: no first
  // message (HiSLIP Initialize, a VXI-11 call), a HiSLIP session whose async
  // channel never comes, a record or line begun and not finished.
  std::chrono::milliseconds halfOpenTimeout{10000};
  // A client that takes none of its output for this long is cut off.
  std::chrono::milliseconds sendTimeout{10000};

  // Decides on each accepted connection from its peer's address; empty:
  // every peer is admitted.
  std::function<bool(const sockaddr* peer, socklen_t length)> admit;
};

}  // namespace kelox::server
