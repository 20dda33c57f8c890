// SIGINT and SIGTERM as a readable descriptor, so the poll loop sees them.
#pragma once

namespace kelox::sim {

// Installs the handlers (and ignores SIGPIPE); returns the descriptor that
// becomes readable on a stop request, or -1.
int installStopSignals();

// Makes the stop descriptor readable, as a signal would: one failing thread
// stops them all.
void requestStop();

}  // namespace kelox::sim
