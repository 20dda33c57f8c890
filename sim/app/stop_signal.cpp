#include "stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kelox::sim {

namespace {

int wakeWrite = -1;

void onStop(int) { requestStop(); }

}  // namespace

void requestStop() {
  const char byte = 1;
  [[maybe_unused]] auto n = write(wakeWrite, &byte, 1);
}

int installStopSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  wakeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return fds[0];
}

}  // namespace kelox::sim
