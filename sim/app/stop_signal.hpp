// SIGINT and SIGTERM as a readable descriptor, so the poll loop sees them.
#pragma once

namespace kelox::sim {

// Installs the handlers (and ignores SIGPIPE); returns the descriptor that
// becomes readable on a stop request, or -1.
int installStopSignals();

}  // namespace kelox::sim
