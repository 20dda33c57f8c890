// kelox-sim --usbtmc: the simulated supplies as USB488 functions of a USB
// gadget, through FunctionFS.
#pragma once

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/rack.hpp"

namespace kelox::sim::usbtmc {

// Serves supply i of the rack through the FunctionFS mounted at the
// --usbtmc directory (with --count N: at its subdirectories 0 .. N-1), prints
// a resource name for each once its descriptors are in, then serves until
// the stop descriptor becomes readable.
int serve(const Options& options, Rack& rack, Log& log, int stopFd);

}  // namespace kelox::sim::usbtmc
