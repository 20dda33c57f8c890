// SEAM: where kelox serve starts the protocol servers. The server layer
// (server/: raw socket, VXI-11 with its port mapper, HiSLIP, mDNS, on event
// loops over server/device.hpp) is not in this build yet; until it is,
// startServers says so and kelox serve ends there, after its options, its
// safety rules and the instruments have been checked.
//
// Once it lands, startServers binds the plan's servers on plan.listen at
// its ports, each admitting only plan.admission's clients and telling a
// session whose client went without closing it (DeviceSession::abandoned),
// serves device i as hislip<i>, inst<i> and plan.socketPorts[i], announces
// them by mDNS with each device's identity when plan.mdns, records every
// client's exchanges into plan.record when given (with the recorder), and
// returns the ports bound. The servers stop when the object goes.
//
// The devices take more than the interface promises, which suits servers
// whose protocol has no read request (raw socket, HiSLIP): a session's read
// may wait (deadline max) while its writes go on; replies are kept for it
// meanwhile. A read with no reply coming ends only at its deadline, on
// cancel() or on clear().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serve/plan.hpp"
#include "server/device.hpp"

namespace kelox::tool::serve {

class RunningServers {
 public:
  virtual ~RunningServers() = default;
  virtual BoundPorts ports() const = 0;
};

// Throws std::runtime_error when the servers do not start (a port taken).
std::unique_ptr<RunningServers> startServers(const ServePlan& plan,
                                             const std::vector<server::Device*>& devices,
                                             const std::function<void(const std::string&)>& log);

}  // namespace kelox::tool::serve
