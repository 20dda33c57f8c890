#include "vxi11/serve.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tcp_listener.hpp"
#include "mdns/responder.hpp"
#include "vxi11/channels.hpp"
#include "vxi11/system_port_mapper.hpp"

namespace kelox::sim::vxi11 {

namespace {

// The largest device_write the simulator takes; longer messages come in chunks.
constexpr std::uint32_t maxRecvSize = 16384;

// --idle-timeout in whole milliseconds, rounded up so that a small one
// still counts; 0: none.
int idleTimeoutMs(double seconds) {
  return seconds > 0.0 ? static_cast<int>(std::ceil(seconds * 1000.0)) : 0;
}

void waitForStop(int stopFd) {
  pollfd p{stopFd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The port mapper on TCP and UDP at one port: the one asked for, else 111
// when this process may bind it, else the machine's own on 111 with the core
// channel registered (no descriptors then), else a free one.
bool bindPortMapper(const Options& o, int corePort, int* tcpFd, int* udpFd, BoundSocket* bound,
                    SystemPortMapper* system, std::string& error) {
  const int wanted = o.portMapperPort >= 0 ? o.portMapperPort : rpc::portmapPort;
  *tcpFd = bindSocket(o.listen, wanted, SOCK_STREAM, bound, error);
  if (*tcpFd < 0 && o.portMapperPort < 0) {
    if (system->registerCore(static_cast<std::uint16_t>(corePort))) {
      bound->port = rpc::portmapPort;
      *udpFd = -1;
      return true;
    }
    *tcpFd = bindSocket(o.listen, 0, SOCK_STREAM, bound, error);
  }
  if (*tcpFd < 0) return false;
  BoundSocket udp;
  *udpFd = bindSocket(o.listen, bound->port, SOCK_DGRAM, &udp, error);
  if (*udpFd < 0) {
    close(*tcpFd);
    return false;
  }
  return true;
}

}  // namespace

int serve(const Options& o, Rack& rack, Log& log, int stopFd) {
  std::string error;
  BoundSocket core, abort, pm;
  int pmTcp = -1, pmUdp = -1;
  SystemPortMapper system;  // withdraws its registration on the way out
  const int coreFd = bindSocket(o.listen, o.port, SOCK_STREAM, &core, error);
  const int abortFd = coreFd < 0 ? -1 : bindSocket(o.listen, 0, SOCK_STREAM, &abort, error);
  if (abortFd < 0 || !bindPortMapper(o, core.port, &pmTcp, &pmUdp, &pm, &system, error)) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    if (coreFd >= 0) close(coreFd);
    if (abortFd >= 0) close(abortFd);
    return 1;
  }

  Devices devices(o, rack, log);
  devices.abortPort = static_cast<std::uint16_t>(abort.port);
  devices.maxRecvSize = maxRecvSize;

  // One VXI-11 host behind one port mapper, whatever the number of devices.
  mdns::Responder announcer;
  if (o.mdns && !announcer.start(o.listen, {{"_vxi-11._tcp.local", mdns::instanceName(0),
                                             static_cast<std::uint16_t>(pm.port)}},
                                 stopFd, error)) {
    std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
    close(coreFd);
    close(abortFd);
    if (pmTcp >= 0) close(pmTcp);
    if (pmUdp >= 0) close(pmUdp);
    return 1;
  }
  for (const auto& d : devices.all()) {
    std::printf("TCPIP0::%s::%s::INSTR\n", core.host.c_str(), d->name.c_str());
  }
  // Clients other than the bundled VISA always ask port 111.
  if (pm.port != rpc::portmapPort) std::printf("KELOX_VXI11_PORTMAPPER_PORT=%d\n", pm.port);
  std::fflush(stdout);

  {
    // All the supplies share the three services: each takes --max-clients
    // connections per supply, counted apart.
    const int perService = o.maxClients * static_cast<int>(devices.all().size());
    RpcServer server(stopFd, idleTimeoutMs(o.idleTimeout));
    if (pmTcp >= 0) {
      server.serveTcp(pmTcp, perService, portMapper(static_cast<std::uint16_t>(core.port)));
      server.serveUdp(pmUdp, portMapper(static_cast<std::uint16_t>(core.port)));
    }
    server.serveTcp(coreFd, perService, coreChannel(devices));
    server.serveTcp(abortFd, perService, abortChannel(devices));
    waitForStop(stopFd);
    devices.stop();
    server.join();
  }
  return 0;
}

}  // namespace kelox::sim::vxi11
