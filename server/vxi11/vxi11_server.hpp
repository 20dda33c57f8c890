// The VXI-11 server (what VISA opens as TCPIP::host::inst<i>::INSTR): a port
// mapper over TCP and UDP, the core channel (links, I/O, status byte,
// locks, service requests), the abort channel, and the interrupt channel's
// device_intr_srq calls to clients; devices inst0 .. inst<N-1> in the order
// given.
//
// A link is one session of its device. Its calls wait on the loop: for the
// device's lock up to lock_timeout (the locks are the device's, shared with
// HiSLIP), for the device up to io_timeout; device_abort on the abort
// channel ends the wait of the link's call under way. A closed connection
// destroys its links and releases their locks.
//
// Where the port mapper goes: --portmapper-port's port when given (never
// registered), else 111 on the listen address; when that is another
// program's, the core channel is registered with the machine's own port
// mapper on 127.0.0.1:111 (PMAPPROC_SET over UDP, withdrawn at exit) when
// it takes it; else, on a loopback listen address, port 111 of another
// loopback address (127.0.0.2, 127.0.0.3, ...), whose host the resource
// names then carry, so that two servers of one machine never share a name;
// else a free port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "server/locks.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server::vxi11 {

struct Config {
  std::string listen = "127.0.0.1";
  int corePort = 0;                   // 0: a free one
  int portMapperPort = -1;            // -1: 111 and what follows (above)
  std::uint32_t maxRecvSize = 16384;  // the largest device_write taken; longer ones come in pieces
};

class Server {
 public:
  // Binds everything or nothing: null with a message in `error`.
  static std::unique_ptr<Server> start(EventLoop& loop, std::vector<ServedDevice*> devices,
                                       const Config& config, const Limits& limits, Log& log,
                                       std::string& error);
  virtual ~Server() = default;

  // How a client names the host ("127.0.0.1", "127.0.0.2", "[::1]").
  virtual const std::string& host() const = 0;
  // The port mapper's port (111 also when the machine's own holds it).
  virtual std::uint16_t portMapperPort() const = 0;
  virtual std::uint16_t corePort() const = 0;
  // TCPIP0::<host>::inst<i>::INSTR, one per device.
  virtual std::vector<std::string> resourceNames() const = 0;
};

}  // namespace kelox::server::vxi11
