// The poll loop: one thread serves every connection (or the pseudo-terminal)
// and drives the simulated clock from real time.
#pragma once

#include "options.hpp"

namespace kelox::sim {

// Serves until the stop descriptor becomes readable. `listenFd` is a
// listening TCP socket, or -1 with `ptyFd` the pseudo-terminal master.
int serve(const Options& options, int listenFd, int ptyFd, int stopFd);

}  // namespace kelox::sim
