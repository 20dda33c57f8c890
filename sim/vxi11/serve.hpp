// kelox-sim --vxi11: the simulated supply as a VXI-11 device.
#pragma once

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/rack.hpp"

namespace kelox::sim::vxi11 {

// Binds the port mapper (TCP and UDP), the core and the abort channel,
// prints the resource names, inst0 .. inst<N-1> for the rack's supplies
// (and the port mapper's port when it is not 111), then serves until the
// stop descriptor becomes readable.
int serve(const Options& options, Rack& rack, Log& log, int stopFd);

}  // namespace kelox::sim::vxi11
