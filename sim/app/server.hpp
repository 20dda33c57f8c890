// The line front end of one supply: a poll loop on a thread of its own that
// serves the supply's TCP connections (or its pseudo-terminal). It holds the
// supply's lease only while it handles lines, so other front ends can serve
// the same supply meanwhile.
#pragma once

#include "core/rack.hpp"
#include "log.hpp"
#include "options.hpp"

namespace kelox::sim {

struct Endpoint {
  int listenFd = -1;  // a listening TCP socket, or
  int ptyFd = -1;     // the pseudo-terminal master
};

// Serves until the stop descriptor becomes readable: 0, or 1 on a poll
// failure. `name` prefixes its log lines (empty for a single supply).
int serve(const Options& options, Supply& supply, Endpoint endpoint, Log& log,
          const std::string& name, int stopFd);

}  // namespace kelox::sim
