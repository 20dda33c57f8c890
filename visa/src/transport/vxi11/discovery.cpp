// viFindRsrc's VXI-11 instruments: a port-mapper GETPORT for the core
// channel, broadcast over UDP on each IPv4 interface that has a broadcast
// address; every host that answers with a port is listed as
// TCPIP0::<address>::inst0::INSTR. Bounded by discoveryWaitMs in all.
// KELOX_VISA_DISCOVERY=off keeps viFindRsrc off the network (tests, and
// sites where a broadcast is not welcome).
#include "transport/vxi11/discovery.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/deadline.hpp"
#include "transport/vxi11/rpc_client.hpp"
#include "rpc/rpc_codec.hpp"

namespace kelox::visa {

using namespace kelox::rpc;

namespace {

constexpr ViUInt32 discoveryWaitMs = 300;
constexpr std::uint32_t discoveryXid = 0x6B6C7800;  // any; replies must carry it

bool broadcastAllowed() {
  const char* setting = std::getenv("KELOX_VISA_DISCOVERY");
  return setting == nullptr || std::strcmp(setting, "off") != 0;
}

std::vector<sockaddr_in> broadcastAddresses() {
  std::vector<sockaddr_in> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) ||
        (i->ifa_flags & IFF_LOOPBACK) || i->ifa_broadaddr == nullptr) {
      continue;
    }
    found.push_back(*reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr));
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

void discoverVxi11(std::vector<std::string>* names) {
  if (!broadcastAllowed()) return;
  const std::vector<sockaddr_in> targets = broadcastAddresses();
  if (targets.empty()) return;  // nowhere to ask: no waiting
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  std::vector<std::uint8_t> call;
  Writer w(call);
  putCallHeader(w, discoveryXid, portmapProgram, portmapVersion, pmapGetPort);
  w.u32(coreProgram).u32(vxiVersion).u32(ipProtoTcp).u32(0);
  for (sockaddr_in to : targets) {
    to.sin_port = htons(portMapperPort());
    ::sendto(fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::vector<std::string> hosts;
  const Deadline deadline = Deadline::after(discoveryWaitMs);
  std::uint8_t reply[512];
  while (!deadline.expired()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, deadline.pollTimeout()) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    Reader r(reply, static_cast<std::size_t>(n));
    const ReplyHeader h = getReplyHeader(r);
    const std::uint32_t port = r.u32();
    if (h.xid != discoveryXid || h.status != ReplyStatus::success || !r.ok() || port == 0) continue;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    hosts.emplace_back(text);
  }
  ::close(fd);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  for (const std::string& host : hosts) names->push_back("TCPIP0::" + host + "::inst0::INSTR");
}

}  // namespace kelox::visa
