// The loopback responder as a program, for clients in other processes
// (PyVISA, the callgrind runs). Prints its resource name as the first line
// on standard output, then answers until SIGTERM or SIGINT, or at most the
// given number of seconds (default 600), so a forgotten one ends by itself.
//   bench_responder [seconds]
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "loopback_responder.hpp"

int main(int argc, char** argv) {
  long seconds = argc > 1 ? std::atol(argv[1]) : 600;
  if (seconds <= 0 || seconds > 3600) seconds = 600;
  // Blocked before the responder starts its threads, so only sigtimedwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kelox::bench::LoopbackResponder responder;
  std::printf("%s\n", responder.resource().c_str());
  std::fflush(stdout);
  const timespec limit{seconds, 0};
  while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
  }
  return 0;
}
