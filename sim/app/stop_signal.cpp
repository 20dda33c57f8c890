#include "stop_signal.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kelox::sim {

// SIGINT and SIGTERM are blocked in every thread and read as a descriptor
// that nobody drains: once one arrives it stays pending, so every poll loop
// sees the descriptor readable until the process ends. No handler runs, so
// no thread has to be at a point where a handler can run (a sanitizer's
// runtime defers handlers to such points, and a thread blocked elsewhere
// never got there).
void requestStop() { kill(getpid(), SIGTERM); }

int installStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // Before any thread starts, so each inherits the mask.
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return -1;
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace kelox::sim
