// Where kelox serve starts the protocol servers (server/) over its devices:
// on one event loop of their own thread, bound on plan.listen at the plan's
// ports, each admitting only plan.admission's clients. Device i is served as
// hislip<i>, inst<i> and plan.socketPorts[i]; HiSLIP and VXI-11 share its
// locks, and a raw-socket client waits while another client holds a lock it
// does not. With plan.mdns the services are announced (announce.hpp) with
// each device's identity. With plan.tls HiSLIP offers its secure connection
// (the users file, the certificate given or kept: its fingerprint goes to the
// log), with plan.requireEncryption only that. The servers stop when the
// object goes; the devices must outlive it.
//
// The devices take more than the interface promises, which suits servers
// whose protocol has no read request (raw socket, HiSLIP): a session's read
// may wait (deadline max) while its writes go on; replies are kept for it
// meanwhile. A read with no reply coming ends only at its deadline, on
// cancel() or on clear().
#pragma once

#include <memory>
#include <vector>

#include "serve/plan.hpp"
#include "server/device.hpp"
#include "server/log.hpp"

namespace kelox::tool::serve {

class RunningServers {
 public:
  virtual ~RunningServers() = default;
  virtual BoundPorts ports() const = 0;
  // False once the loop has ended by itself (epoll failed): nothing is served.
  virtual bool running() const = 0;
};

// Throws std::runtime_error naming what did not start (a port taken).
std::unique_ptr<RunningServers> startServers(const ServePlan& plan,
                                             const std::vector<server::Device*>& devices,
                                             server::Log& log);

}  // namespace kelox::tool::serve
