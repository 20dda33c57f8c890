// kelox-sim --prologix: the rack's supplies as devices on a GPIB bus at
// addresses 1..N, behind an emulated Prologix adapter on TCP or a
// pseudo-terminal.
#pragma once

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/rack.hpp"

namespace kelox::sim::prologix {

// Prints the board declaration for the bundled VISA
// (KELOX_VISA_GPIB_BOARDS=0=prologix:...), then GPIB0::<i>::INSTR for each
// supply, and serves until the stop descriptor becomes readable.
int serve(const Options& options, Rack& rack, Log& log, int stopFd);

}  // namespace kelox::sim::prologix
