// What kelox serve announces by multicast DNS: one row per service it
// serves, each with its instrument's identity in the TXT strings. New
// service types (LXI, HTTP) are more rows here.
#pragma once

#include <string>
#include <vector>

#include "serve/plan.hpp"
#include "server/device.hpp"
#include "server/mdns/responder.hpp"

namespace kelox::tool::serve {

// The rows for the ports bound: a HiSLIP row and a VXI-11 row (one port for
// every instrument; announced with the first one's identity, as hislip0 and
// inst0 are what a browsing client opens) and a raw-socket row for each
// instrument. `label` makes the instance names unique on the network
// ("kelox serve <pid>").
std::vector<server::mdns::Service> announcements(const ServePlan& plan, const BoundPorts& ports,
                                                 const std::vector<server::Identity>& identities,
                                                 const std::string& label);

}  // namespace kelox::tool::serve
