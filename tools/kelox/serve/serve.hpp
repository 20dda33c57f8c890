// kelox serve: the gateway. Each instrument the bundled VISA opens is served
// to the network as a standard LAN instrument (HiSLIP hislip<i>, VXI-11
// inst<i>, a raw socket port each), many clients on one instrument: the
// devices (visa_device.hpp) behind the protocol servers (servers.hpp), as
// the plan says (plan.hpp).
#pragma once

#include "serve/plan.hpp"

namespace kelox::tool {
struct Context;
}

namespace kelox::tool::serve {

// Checks the plan, opens every instrument, starts the servers, prints the
// names, and serves until Ctrl-C or SIGTERM (exit status 130 or 143, as the
// tool's other long commands end).
int runServe(const ServeOptions& options, const Context& ctx);

}  // namespace kelox::tool::serve
