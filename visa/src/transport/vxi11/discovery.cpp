// viFindRsrc's VXI-11 instruments: a port-mapper GETPORT for the core
// channel, broadcast over UDP on each IPv4 interface that has a broadcast
// address; every host on that interface's network that answers with a port
// is listed as TCPIP0::<address>::inst0::INSTR. Bounded by discoveryWaitMs
// in all.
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

// An IPv4 interface that can broadcast, and one socket bound to its own
// address: the answers to its broadcast come back on that socket, and count
// only from a source on its network (an answer from elsewhere is spoofed, or
// no device of this network).
struct Interface {
  in_addr_t address, mask;  // network order
  sockaddr_in broadcast;
  int fd = -1;
  bool onNetwork(in_addr_t source) const { return (source & mask) == (address & mask); }
};

std::vector<Interface> broadcastInterfaces() {
  std::vector<Interface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr) {
      continue;
    }
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) ||
        (i->ifa_flags & IFF_LOOPBACK) || i->ifa_broadaddr == nullptr) {
      continue;
    }
    Interface f;
    f.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    f.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    f.broadcast = *reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
    found.push_back(f);
  }
  ::freeifaddrs(list);
  return found;
}

// A UDP socket on the interface's address (any port), allowed to broadcast.
int socketOn(const Interface& i) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = i.address;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void discoverVxi11(std::vector<std::string>* names) {
  if (!broadcastAllowed()) return;
  std::vector<Interface> interfaces = broadcastInterfaces();
  std::vector<std::uint8_t> call;
  Writer w(call);
  putCallHeader(w, discoveryXid, portmapProgram, portmapVersion, pmapGetPort);
  w.u32(coreProgram).u32(vxiVersion).u32(ipProtoTcp).u32(0);
  std::vector<pollfd> fds;
  for (Interface& i : interfaces) {
    i.fd = socketOn(i);
    if (i.fd < 0) continue;
    sockaddr_in to = i.broadcast;
    to.sin_port = htons(portMapperPort());
    ::sendto(i.fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::erase_if(interfaces, [](const Interface& i) { return i.fd < 0; });
  if (interfaces.empty()) return;  // nowhere to ask: no waiting
  for (const Interface& i : interfaces) fds.push_back({i.fd, POLLIN, 0});
  std::vector<std::string> hosts;
  const Deadline deadline = Deadline::after(discoveryWaitMs);
  std::uint8_t reply[512];
  while (!deadline.expired()) {
    if (::poll(fds.data(), fds.size(), deadline.pollTimeout()) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fds[k].fd, reply, sizeof reply, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0 || !interfaces[k].onNetwork(from.sin_addr.s_addr)) continue;
      Reader r(reply, static_cast<std::size_t>(n));
      const ReplyHeader h = getReplyHeader(r);
      const std::uint32_t port = r.u32();
      if (h.xid != discoveryXid || h.status != ReplyStatus::success || !r.ok() || port == 0) continue;
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      hosts.emplace_back(text);
    }
  }
  for (const Interface& i : interfaces) ::close(i.fd);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  for (const std::string& host : hosts) names->push_back("TCPIP0::" + host + "::inst0::INSTR");
}

}  // namespace kelox::visa
