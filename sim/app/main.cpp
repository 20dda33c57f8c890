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
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/rack.hpp"
#include "descriptor_limit.hpp"
#include "device/sim_device.hpp"
#include "log.hpp"
#include "mdns/responder.hpp"
#include "options.hpp"
#include "pty_port.hpp"
#include "server/loop/event_loop.hpp"
#include "server/socket/socket_server.hpp"
#include "stop_signal.hpp"
#include "tcp_listener.hpp"
#include "hislip/serve.hpp"
#include "prologix/serve.hpp"
#include "usbtmc/serve.hpp"
#include "vxi11/serve.hpp"

int main(int argc, char** argv) {
  using namespace kelox::sim;
  namespace server = kelox::server;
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
  // The front ends that serve the whole rack on threads of their own; with
  // none chosen, the TCP or pseudo-terminal loops below.
  using Serve = int (*)(const Options&, Rack&, Log&, int);
  const std::pair<bool, Serve> frontEnds[] = {{options.hislip, hislip::serve},
                                              {options.vxi11, vxi11::serve},
                                              {options.prologix, prologix::serve},
                                              {!options.usbtmcDir.empty(), usbtmc::serve}};
  for (const auto& [chosen, serve] : frontEnds) {
    if (!chosen) continue;
    Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
    Log log(options.verbose);
    return serve(options, rack, log, stopFd);
  }
  struct Endpoint {
    int listenFd = -1;  // a listening TCP socket, or
    int ptyFd = -1;     // the pseudo-terminal master
  };
  std::vector<Endpoint> endpoints;
  std::vector<std::string> resources;
  std::vector<std::uint16_t> ports;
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
      ports.push_back(static_cast<std::uint16_t>(l.port));
    }
    if (e.listenFd < 0 && e.ptyFd < 0) {
      std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
      return 1;
    }
    endpoints.push_back(e);
    resources.push_back(resource);
  }
  mdns::Responder announcer;
  if (options.mdns) {
    std::vector<mdns::Service> services;
    for (int i = 0; i < options.count; ++i) {
      services.push_back({"_scpi-raw._tcp.local", mdns::instanceName(i),
                          ports[static_cast<std::size_t>(i)]});
    }
    if (!announcer.start(options.listen, std::move(services), stopFd, error)) {
      std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
      return 1;
    }
  }
  for (const std::string& r : resources) std::printf("%s\n", r.c_str());
  std::fflush(stdout);

  Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
  Log log(options.verbose);
  server::Limits limits;
  limits.maxConnections = options.maxClients;
  limits.idleTimeout = std::chrono::milliseconds(
      static_cast<long long>(std::ceil(options.idleTimeout * 1000.0)));
  server::EventLoop loop;
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::unique_ptr<server::SocketServer>> servers;
  for (int i = 0; i < options.count; ++i) {
    const std::string name = options.count == 1 ? "" : std::to_string(i) + ".";
    const Endpoint& e = endpoints[static_cast<std::size_t>(i)];
    devices.push_back(std::make_unique<SimDevice>(
        rack[i], loop, static_cast<std::size_t>(options.maxLine), log, name));
    servers.push_back(
        std::make_unique<server::SocketServer>(loop, *devices.back(), e.listenFd, limits, log, name));
    if (e.ptyFd >= 0) servers.back()->serveTerminal(e.ptyFd);
  }
  const int status = loop.run(stopFd);
  servers.clear();
  devices.clear();
  return status;
}
