// The multicast DNS query of viFindRsrc: one message with a PTR question for
// each LAN instrument service, sent from an ephemeral port on each IPv4
// interface that can multicast; the answers (PTR to the instance, its SRV,
// TXT and the target's A record, in one response or several) are joined by
// name. A response that is not to this query (another id) is ignored.
#include "transport/lan_discovery/mdns_query.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "mdns/dns_codec.hpp"

namespace kelox::visa {
namespace {

struct ServiceName {
  LanService service;
  const char* name;
};
constexpr ServiceName serviceNames[] = {
    {LanService::hislip, "_hislip._tcp.local"},
    {LanService::scpiRaw, "_scpi-raw._tcp.local"},
    {LanService::vxi11, "_vxi-11._tcp.local"},
    {LanService::lxi, "_lxi._tcp.local"},
    {LanService::http, "_http._tcp.local"},
};

std::vector<in_addr> multicastInterfaces() {
  std::vector<in_addr> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const in_addr& f) { return f.s_addr == a.s_addr; });
    if (!seen) found.push_back(a);
  }
  ::freeifaddrs(list);
  return found;
}

// A socket on the interface's address, an ephemeral port, sending through
// that interface (and to this host's own responders too).
int querySocket(in_addr interface) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = interface;
  const unsigned char ttl = 255, loop = 1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t queryId() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint16_t>(now.tv_nsec ^ (now.tv_nsec >> 16) ^ ::getpid());
}

std::string dotted(std::uint32_t hostOrder) {
  in_addr a{};
  a.s_addr = htonl(hostOrder);
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What the responses said, by lower-case name.
struct Answers {
  struct Instance {
    bool hasSrv = false;
    mdns::Srv srv;
    std::string manufacturer, model, serialNumber, firmwareVersion;
    std::string source;  // who sent the SRV: the host when no A record came
  };
  // From the PTR records: the service, the instance's whole name, the
  // service type's name (what follows the instance label).
  struct Pointer {
    LanService service;
    std::string instance;
    const char* type;
  };
  std::vector<Pointer> instances;
  std::map<std::string, Instance> byInstance;
  std::map<std::string, std::uint32_t> addresses;

  void take(const mdns::Message& m, const std::string& source) {
    for (const mdns::Record& r : m.records) {
      const std::string name = lower(r.name);
      std::string target;
      mdns::Srv srv;
      std::uint32_t address = 0;
      if (m.ptr(r, &target)) {
        for (const ServiceName& s : serviceNames) {
          if (mdns::sameName(r.name, s.name))
            instances.push_back({s.service, lower(target), s.name});
        }
      } else if (m.srv(r, &srv)) {
        Instance& i = byInstance[name];
        i.hasSrv = true;
        i.srv = srv;
        i.source = source;
      } else if (m.a(r, &address)) {
        addresses[lower(r.name)] = address;
      } else if (r.type == mdns::typeTxt) {
        Instance& i = byInstance[name];
        m.txt(r, "Manufacturer", &i.manufacturer);
        m.txt(r, "Model", &i.model);
        m.txt(r, "SerialNumber", &i.serialNumber);
        m.txt(r, "FirmwareVersion", &i.firmwareVersion);
      }
    }
  }
};

}  // namespace

std::vector<LanAnnouncement> queryMdns(const Deadline& deadline) {
  std::vector<LanAnnouncement> found;
  std::vector<pollfd> fds;
  for (const in_addr& interface : multicastInterfaces()) {
    const int fd = querySocket(interface);
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  if (fds.empty()) return found;  // nowhere to ask: no waiting

  const std::uint16_t id = queryId();
  std::vector<std::uint8_t> query;
  mdns::Writer w(query);
  w.header(id, 0, static_cast<std::uint16_t>(std::size(serviceNames)), 0, 0);
  for (const ServiceName& s : serviceNames) w.question(s.name, mdns::typePtr);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(mdns::port);
  group.sin_addr.s_addr = htonl(mdns::groupIpv4);
  for (const pollfd& p : fds) {
    ::sendto(p.fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }

  Answers answers;
  std::vector<std::uint8_t> packet(mdns::maxMessage);
  while (!deadline.expired()) {
    for (pollfd& p : fds) p.revents = 0;
    if (::poll(fds.data(), fds.size(), deadline.pollTimeout()) <= 0) continue;
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(p.fd, packet.data(), packet.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      mdns::Message m;
      if (n <= 0 || !m.parse(packet.data(), static_cast<std::size_t>(n))) continue;
      if (!m.isResponse() || m.id != id) continue;
      answers.take(m, dotted(ntohl(from.sin_addr.s_addr)));
    }
  }
  for (const pollfd& p : fds) ::close(p.fd);

  for (const Answers::Pointer& p : answers.instances) {
    const auto i = answers.byInstance.find(p.instance);
    if (i == answers.byInstance.end() || !i->second.hasSrv) continue;
    // One instance announced twice (two interfaces, two responses) is one.
    const bool seen = std::any_of(found.begin(), found.end(), [&](const LanAnnouncement& f) {
      return f.service == p.service && mdns::sameName(f.instance + "." + p.type, p.instance);
    });
    if (seen) continue;
    LanAnnouncement a;
    a.service = p.service;
    const auto address = answers.addresses.find(lower(i->second.srv.target));
    a.host = address != answers.addresses.end() ? dotted(address->second) : i->second.source;
    a.port = i->second.srv.port;
    a.manufacturer = i->second.manufacturer;
    a.model = i->second.model;
    a.serialNumber = i->second.serialNumber;
    a.firmwareVersion = i->second.firmwareVersion;
    a.hostname = lower(i->second.srv.target);
    // The label is what precedes the service type (the label may hold dots).
    const std::size_t typeLength = std::char_traits<char>::length(p.type);
    a.instance = p.instance.size() > typeLength + 1
                     ? p.instance.substr(0, p.instance.size() - typeLength - 1)
                     : p.instance;
    found.push_back(std::move(a));
  }
  return found;
}

}  // namespace kelox::visa
