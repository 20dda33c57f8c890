// kelox-sim: a rack of simulated supplies (one unless --count) on TCP
// (127.0.0.1 by default), pseudo-terminals, VXI-11, HiSLIP, a Prologix
// adapter's GPIB bus or USB. The first lines on standard output are the
// resource names, one per supply.
//
// The network servers are the server layer's (server/): every supply is a
// device (device/sim_device.hpp), served on event loops by the servers
// chosen, which share each device's locks (loopsFor says how many loops).
// With --replay the device served is a recording (replay/replay_device.hpp),
// with the supply behind it for control lines and lenient answers, and the
// exit status says whether the clients talked as recorded. The Prologix
// adapter and the USB function are the simulator's own front ends.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/rack.hpp"
#include "descriptor_limit.hpp"
#include "device/sim_device.hpp"
#include "log.hpp"
#include "options.hpp"
#include "prologix/serve.hpp"
#include "pty_port.hpp"
#include "replay/replay_device.hpp"
#include "server/hislip/hislip_server.hpp"
#include "server/locks.hpp"
#include "server/loop/event_loop.hpp"
#include "server/lxi/http_server.hpp"
#include "server/lxi/identification.hpp"
#include "server/mdns/responder.hpp"
#include "server/net/bind.hpp"
#include "server/secure/identity.hpp"
#include "server/secure/users.hpp"
#include "server/socket/socket_server.hpp"
#include "server/vxi11/vxi11_server.hpp"
#include "stop_signal.hpp"
#include "usbtmc/serve.hpp"

namespace {

using namespace kelox::sim;
namespace server = kelox::server;

// The instance label of supply i (0-based) of this process.
std::string instanceName(int supply) {
  return "kelox-sim " + std::to_string(::getpid()) + " supply " + std::to_string(supply);
}

// What the web pages say of the rack: its first supply's identity, every
// name printed, the host; a rack's supplies each as a subinstrument.
server::lxi::Description describe(const Options& o, const std::vector<server::Device*>& devices,
                                  const std::vector<std::string>& names,
                                  const server::lxi::Channels& channels,
                                  const std::string& hostname, std::uint16_t httpPort) {
  server::lxi::Description d;
  d.identity = devices.front()->identity();
  d.manufacturerDescription = "Simulated programmable DC power supply (kelox-sim)";
  d.resourceNames = names;
  d.hostname = hostname;
  d.addresses = server::servedAddresses(o.listen);
  d.identificationUrl = server::lxi::identificationUrl(
      d.addresses.empty() ? hostname : d.addresses.front(), httpPort);
  std::vector<server::Identity> identities;
  for (const server::Device* device : devices) identities.push_back(device->identity());
  d.subinstruments = server::lxi::subinstrumentsOf(identities, channels, "supply");
  return d;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
  return 1;
}

// --add-user: one user written into the users file; nothing is served.
int addUser(const Options& o) {
  const std::string secret =
      o.clientCert.empty() ? server::secure::askSecret("secret for " + o.addUser + ": ") : "";
  std::string what, error;
  if (!server::secure::addUser(o.usersFile, o.addUser, secret, o.clientCert, &what, error))
    return fail(error);
  std::fprintf(stderr, "kelox-sim: %s\n", what.c_str());
  return 0;
}

// The HiSLIP server's certificate (the user's, or the one kept), printed
// with its fingerprint so that a client can pin it.
std::unique_ptr<server::secure::TlsIdentity> hislipIdentity(const Options& o, std::string& error) {
  auto identity = server::secure::TlsIdentity::load(
      server::secure::hislipIdentityRequest(o.certFile, o.keyFile, o.listen), error);
  if (identity)
    std::fprintf(stderr, "kelox-sim: HiSLIP TLS certificate %s%s, fingerprint %s\n",
                 identity->certificateFile().c_str(), identity->madeNow() ? " (made now)" : "",
                 identity->fingerprint().c_str());
  return identity;
}

server::Limits limitsOf(const Options& o) {
  server::Limits limits;
  limits.maxConnections = o.maxClients;
  limits.maxSessionsPerDevice = o.maxClients;
  limits.idleTimeout =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(o.idleTimeout * 1000.0)));
  return limits;
}

// Event loops for the rack: one serves everything over VXI-11 and HiSLIP
// (their ports serve every supply, and a device's sessions live on its
// loop); raw sockets, a port per supply, spread the supplies over as many
// loops as there are CPUs to run them (at most one per supply), so a rack
// uses the machine's cores and one core still serves many supplies.
int loopsFor(const Options& o) {
  if (o.vxi11 || o.hislip) return 1;
  cpu_set_t cpus;
  const int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(available, 1, o.count);
}

// "3 mismatches", "1 mismatch".
std::string mismatchCount(int n) {
  return std::to_string(n) + (n == 1 ? " mismatch" : " mismatches");
}

// The rack on its loops: raw sockets (or pseudo-terminals), VXI-11, HiSLIP
// or both of those; serves until the stop descriptor fires. With --replay:
// the recording in the supply's place, exit status 1 after a mismatch.
int serveOnLoop(const Options& o, int stopFd) {
  Rack rack(o.count, o.faults, o.loadOhms, o.timeScale);
  Log log(o.verbose);
  const server::Limits limits = limitsOf(o);
  std::vector<std::unique_ptr<server::EventLoop>> loops;
  for (int i = loopsFor(o); i > 0; --i) loops.push_back(std::make_unique<server::EventLoop>());
  server::EventLoop& loop = *loops.front();
  const auto loopOf = [&loops](int supply) -> server::EventLoop& {
    return *loops[static_cast<std::size_t>(supply) % loops.size()];
  };
  std::vector<std::unique_ptr<SimDevice>> supplies;
  for (int i = 0; i < o.count; ++i) {
    const std::string name = o.count == 1 ? "" : std::to_string(i) + ".";
    supplies.push_back(std::make_unique<SimDevice>(rack[i], loopOf(i),
                                                   static_cast<std::size_t>(o.maxLine), log, name));
  }
  std::string error;
  // The replay's reports always go to standard error (the log never blocks).
  std::optional<Log> replayLog;
  std::unique_ptr<replay::ReplayDevice> replayed;
  if (!o.replay.empty()) {
    replayLog.emplace(true);
    replay::ReplayOptions ro{o.replayTiming, o.replayLenient,
                             [&replayLog](const std::string& text) { replayLog->line(text); },
                             supplies.front().get()};
    replayed = replay::loadReplay(o.replay, std::move(ro), &error);
    if (!replayed) {
      std::fprintf(stderr, "kelox-sim: --replay: %s\n", error.c_str());
      return 2;
    }
  }
  std::vector<server::Device*> devices;  // what the servers serve, supply by supply
  std::vector<std::unique_ptr<server::ServedDevice>> served;
  std::vector<server::ServedDevice*> all;
  for (int i = 0; i < o.count; ++i) {
    devices.push_back(replayed ? static_cast<server::Device*>(replayed.get())
                               : supplies[static_cast<std::size_t>(i)].get());
    served.push_back(std::make_unique<server::ServedDevice>(*devices.back(), loopOf(i)));
    all.push_back(served.back().get());
  }

  std::vector<std::string> names;
  std::vector<server::mdns::Service> announced;
  std::vector<std::unique_ptr<server::SocketServer>> sockets;
  std::unique_ptr<server::vxi11::Server> vxi11;
  std::unique_ptr<server::secure::TlsIdentity> identity;  // outlives the HiSLIP server
  std::unique_ptr<server::hislip::Server> hislip;
  std::unique_ptr<server::lxi::HttpServer> web;
  server::lxi::Channels channels;
  std::string portMapperNote;
  if (o.vxi11) {
    server::vxi11::Config config;
    config.listen = o.listen;
    config.corePort = o.port;
    config.portMapperPort = o.portMapperPort;
    vxi11 = server::vxi11::Server::start(loop, all, config, limits, log, error);
    if (!vxi11) return fail(error);
    channels.vxi11 = true;
    for (const std::string& n : vxi11->resourceNames()) names.push_back(n);
    // One VXI-11 host behind one port mapper, whatever the number of devices.
    announced.push_back({"_vxi-11._tcp.local", instanceName(0), vxi11->portMapperPort()});
    // Clients other than the bundled VISA always ask port 111.
    if (vxi11->portMapperPort() != 111)
      portMapperNote = "KELOX_VXI11_PORTMAPPER_PORT=" + std::to_string(vxi11->portMapperPort());
  }
  if (o.hislip) {
    server::hislip::Config config;
    config.listen = o.listen;
    config.port = o.portGiven && !o.vxi11 ? o.port : -1;
    config.preferOverlap = o.hislipOverlap;
    config.dropAsyncFault = o.hislipDropAsync;
    if (o.tls) {
      if (!o.usersFile.empty()) {
        config.sasl.users = server::secure::Users::load(o.usersFile, error);
        if (!config.sasl.users) return fail(error);
      }
      identity = hislipIdentity(o, error);
      if (!identity) return fail(error);
      config.tls = identity->context();
      config.requireEncryption = o.requireEncryption;
      config.sasl.anonymous = o.anonymous;
    }
    hislip = server::hislip::Server::start(loop, all, config, limits, log, error);
    if (!hislip) return fail(error);
    channels.hislipPort = static_cast<std::uint16_t>(hislip->port());
    for (const std::string& n : hislip->resourceNames()) names.push_back(n);
    // One HiSLIP server on one port: its sub-addresses are hislip0 ..
    announced.push_back({"_hislip._tcp.local", instanceName(0), hislip->port()});
  }
  if (!o.vxi11 && !o.hislip) {
    for (int i = 0; i < o.count; ++i) {
      const std::string name = o.count == 1 ? "" : std::to_string(i) + ".";
      int listenFd = -1, ptyFd = -1;
      if (o.pty) {
        PtyPort pty = openPty(error);
        if (pty.master < 0) return fail(error);
        ptyFd = pty.master;
        names.push_back(pty.resource);
      } else {
        server::Listener l = server::openListener(o.listen, o.port == 0 ? 0 : o.port + i, error);
        if (l.fd < 0) return fail(error);
        listenFd = l.fd;
        names.push_back(l.resource);
        channels.socketPorts.push_back(static_cast<std::uint16_t>(l.port));
        announced.push_back(
            {"_scpi-raw._tcp.local", instanceName(i), static_cast<std::uint16_t>(l.port)});
      }
      sockets.push_back(std::make_unique<server::SocketServer>(
          loopOf(i), *all[static_cast<std::size_t>(i)], listenFd, limits, log, name));
      if (ptyFd >= 0) sockets.back()->serveTerminal(ptyFd);
    }
  }
  // The web pages: the identification document and the welcome page,
  // announced as the LXI instrument's page and a plain web page.
  const std::string hostLabel = "kelox-sim-" + std::to_string(::getpid());
  std::string identificationUrl;
  if (o.httpPort >= 0) {
    server::Listener l = server::openListener(o.listen, o.httpPort, error);
    if (l.fd < 0) return fail("--http: " + error);
    const auto port = static_cast<std::uint16_t>(l.port);
    char machine[256] = "";
    ::gethostname(machine, sizeof machine - 1);
    const server::lxi::Description d =
        describe(o, devices, names, channels, o.mdns ? hostLabel + ".local" : machine, port);
    identificationUrl = d.identificationUrl;
    server::lxi::Site site;
    site.identification = server::lxi::identificationDocument(d);
    site.welcome = server::lxi::welcomePage(d);
    web = std::make_unique<server::lxi::HttpServer>(loop, l.fd, std::move(site), limits,
                                                    server::lxi::HttpLimits{}, log);
    announced.push_back({"_lxi._tcp.local", instanceName(0), port});
    announced.push_back({"_http._tcp.local", instanceName(0), port});
  }
  // Every row with the device's identity in its TXT record.
  std::unique_ptr<server::mdns::Responder> announcer;
  if (o.mdns) {
    for (auto& service : announced) {
      service.txt = server::mdns::identityText(devices.front()->identity());
      if (service.type == "_http._tcp.local") service.txt.push_back("path=/");
    }
    announcer = server::mdns::Responder::start(loop, o.listen, hostLabel, announced, error);
    if (!announcer) return fail(error);
  }
  for (const std::string& n : names) std::printf("%s\n", n.c_str());
  if (!portMapperNote.empty()) std::printf("%s\n", portMapperNote.c_str());
  if (!identificationUrl.empty()) std::printf("%s\n", identificationUrl.c_str());
  std::fflush(stdout);

  // Every loop watches the stop descriptor (it stays readable once a stop
  // signal came), the first on this thread.
  std::vector<std::thread> others;
  std::vector<int> status(loops.size(), 0);
  for (std::size_t i = 1; i < loops.size(); ++i)
    others.emplace_back([&, i] {
      status[i] = loops[i]->run(stopFd);
      if (status[i] != 0) requestStop();
    });
  status[0] = loop.run(stopFd);
  if (status[0] != 0) requestStop();
  for (std::thread& t : others) t.join();
  // The servers before the devices they serve.
  announcer.reset();
  web.reset();
  hislip.reset();
  vxi11.reset();
  sockets.clear();
  const int stopped = *std::max_element(status.begin(), status.end());
  if (!replayed) return stopped;
  // Every session has ended now, so the count is whole.
  const int mismatches = replayed->finish();
  if (mismatches > 0) {
    replayLog->line("replay: " + mismatchCount(mismatches));
  } else if (o.verbose) {
    replayLog->line("replay: no mismatch");
  }
  return mismatches > 0 ? 1 : stopped;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (!options.addUser.empty()) return addUser(options);

  std::string note;
  options.maxClients = clientsWithinDescriptorLimit(options.count, options.maxClients, note);
  if (!note.empty()) std::fprintf(stderr, "kelox-sim: %s\n", note.c_str());
  if (options.maxClients < 1) return 1;

  const int stopFd = installStopSignals();
  if (stopFd < 0) {
    std::perror("kelox-sim: signals");
    return 1;
  }
  // The front ends of the simulator's own, each serving the whole rack.
  using Serve = int (*)(const Options&, Rack&, Log&, int);
  const std::pair<bool, Serve> frontEnds[] = {{options.prologix, prologix::serve},
                                              {!options.usbtmcDir.empty(), usbtmc::serve}};
  for (const auto& [chosen, serve] : frontEnds) {
    if (!chosen) continue;
    Rack rack(options.count, options.faults, options.loadOhms, options.timeScale);
    Log log(options.verbose);
    return serve(options, rack, log, stopFd);
  }
  return serveOnLoop(options, stopFd);
}
