// kelox-sim: a simulated supply on TCP (127.0.0.1 by default) or a
// pseudo-terminal. The first line on standard output is the resource name.
#include <cstdio>
#include <string>

#include "options.hpp"
#include "pty_port.hpp"
#include "server.hpp"
#include "stop_signal.hpp"
#include "tcp_listener.hpp"
#include "vxi11/serve.hpp"

int main(int argc, char** argv) {
  using namespace kelox::sim;
  std::string error;
  const auto options = parseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "kelox-sim: %s\nTry 'kelox-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts("kelox-sim 1.0.0");
    return 0;
  }

  const int stopFd = installStopSignals();
  if (stopFd < 0) {
    std::perror("kelox-sim: signals");
    return 1;
  }
  if (options->vxi11) return vxi11::serve(*options, stopFd);
  int listenFd = -1, ptyFd = -1;
  std::string resource;
  if (options->pty) {
    PtyPort pty = openPty(error);
    ptyFd = pty.master;
    resource = pty.resource;
  } else {
    Listener l = openListener(options->listen, options->port, error);
    listenFd = l.fd;
    resource = l.resource;
  }
  if (listenFd < 0 && ptyFd < 0) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", resource.c_str());
  std::fflush(stdout);
  return serve(*options, listenFd, ptyFd, stopFd);
}
