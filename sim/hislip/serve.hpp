// kelox-sim --hislip: the simulated supply as a HiSLIP server.
#pragma once

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/rack.hpp"

namespace kelox::sim::hislip {

// Binds the port (--port when given, else 4880 when this process may bind
// it, else a free one), prints TCPIP0::<address>::hislip<i>[,<port>]::INSTR
// for each supply of the rack, then serves until the stop descriptor
// becomes readable.
int serve(const Options& options, Rack& rack, Log& log, int stopFd);

}  // namespace kelox::sim::hislip
