// What kelox serve says about what it serves: the multicast DNS rows, one per
// service, each with its instrument's identity in the TXT strings; and the
// LXI identification document's description of the instruments (its web
// pages). Both from the identities the instruments gave when opened.
#pragma once

#include <string>
#include <vector>

#include "serve/plan.hpp"
#include "server/device.hpp"
#include "server/lxi/identification.hpp"
#include "server/mdns/responder.hpp"

namespace kelox::tool::serve {

// The rows for the ports bound: a HiSLIP row and a VXI-11 row (one port for
// every instrument; announced with the first one's identity, as hislip0 and
// inst0 are what a browsing client opens), a raw-socket row for each
// instrument, and with web pages an LXI and an HTTP row on their port (the
// first instrument's identity, as the document's). `label` makes the
// instance names unique on the network ("kelox serve <pid>").
std::vector<server::mdns::Service> announcements(const ServePlan& plan, const BoundPorts& ports,
                                                 const std::vector<server::Identity>& identities,
                                                 const std::string& label);

// The identification document's description: the first instrument's
// identity, every name printed, the host (`hostname`: the mDNS host with
// --mdns, else the machine's) and the addresses served on; with several
// instruments each as a subinstrument ("instrument <i>") with its identity
// and its ways in.
server::lxi::Description description(const ServePlan& plan, const BoundPorts& ports,
                                     const std::vector<server::Identity>& identities,
                                     const std::string& hostname);

}  // namespace kelox::tool::serve
