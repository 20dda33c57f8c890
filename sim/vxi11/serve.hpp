// kelox-sim --vxi11: the simulated supply as a VXI-11 device.
#pragma once

#include "app/options.hpp"

namespace kelox::sim::vxi11 {

// Binds the port mapper (TCP and UDP), the core and the abort channel,
// prints the resource names (and the port mapper's port when it is not
// 111), then serves until the stop descriptor becomes readable.
int serve(const Options& options, int stopFd);

}  // namespace kelox::sim::vxi11
