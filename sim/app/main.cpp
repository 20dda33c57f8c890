// kelox-sim: a rack of simulated supplies (one unless --count) on TCP
// (127.0.0.1 by default) or pseudo-terminals. The first lines on standard
// output are the resource names, one per supply.
//
// Front ends: each supply's TCP or pseudo-terminal loop (server.hpp) runs on
// a thread of its own. Another front end joins in the same way: it is handed
// the Rack, the Log and the stop descriptor, prints its resource names with
// the others before serving, runs on its own thread(s) until the stop
// descriptor becomes readable, and uses each supply only under its lease
// (core/rack.hpp).
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/rack.hpp"
#include "descriptor_limit.hpp"
#include "log.hpp"
#include "options.hpp"
#include "pty_port.hpp"
#include "server.hpp"
#include "stop_signal.hpp"
#include "tcp_listener.hpp"
#include "usbtmc/serve.hpp"
#include "vxi11/serve.hpp"

int main(int argc, char** argv) {
  using namespace kelox::sim;
  std::string error;
  const auto parsed = parseOptions(argc, argv, error);
  if (!parsed) {
    std::fprintf(stderr, "kelox-sim: %s\nTry 'kelox-sim --help'.\n", error.c_str());
    return 2;
  }
  Options options = *parsed;
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kelox-sim 1.0.0");
    return 0;
  }

  std::string note;
  options.maxClients = clientsWithinDescriptorLimit(options.count, options.maxClients, note);
  if (!note.empty()) std::fprintf(stderr, "kelox-sim: %s\n", note.c_str());
  if (options.maxClients < 1) return 1;

  const int stopFd = installStopSignals();
  if (stopFd < 0) {
    std::perror("kelox-sim: signals");
    return 1;
  }
  if (options.vxi11) {
    Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
    Log log(options.verbose);
    return vxi11::serve(options, rack, log, stopFd);
  }
  if (!options.usbtmcDir.empty()) {
    Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
    Log log(options.verbose);
    return usbtmc::serve(options, rack, log, stopFd);
  }
  std::vector<Endpoint> endpoints;
  std::vector<std::string> resources;
  for (int i = 0; i < options.count; ++i) {
    Endpoint e;
    std::string resource;
    if (options.pty) {
      PtyPort pty = openPty(error);
      e.ptyFd = pty.master;
      resource = pty.resource;
    } else {
      Listener l = openListener(options.listen, options.port == 0 ? 0 : options.port + i, error);
      e.listenFd = l.fd;
      resource = l.resource;
    }
    if (e.listenFd < 0 && e.ptyFd < 0) {
      std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
      return 1;
    }
    endpoints.push_back(e);
    resources.push_back(resource);
  }
  for (const std::string& r : resources) std::printf("%s\n", r.c_str());
  std::fflush(stdout);

  Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
  Log log(options.verbose);
  std::vector<int> status(static_cast<std::size_t>(options.count), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < options.count; ++i)
    threads.emplace_back([&, i] {
      const std::string name = options.count == 1 ? "" : std::to_string(i) + ".";
      status[static_cast<std::size_t>(i)] =
          serve(options, rack[i], endpoints[static_cast<std::size_t>(i)], log, name, stopFd);
      if (status[static_cast<std::size_t>(i)] != 0) requestStop();
    });
  for (std::thread& t : threads) t.join();
  return *std::max_element(status.begin(), status.end());
}
