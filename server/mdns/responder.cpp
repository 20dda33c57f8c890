// The multicast DNS responder. Queries arrive on the shared port
// 5353 (joined on every interface that multicasts); a question for one of
// the services (or for the list of service types, or an instance, or the
// host) is answered the way the querier asked: to its own port when it
// asked from another port than 5353 (legacy unicast, with its id and
// questions, short TTLs), else to the group.
#include "server/mdns/responder.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mdns/dns_codec.hpp"

namespace kelox::server::mdns {
namespace {

namespace dns = kelox::mdns;

constexpr const char* serviceTypes = "_services._dns-sd._udp.local";
constexpr std::uint32_t ttl = 120, hostTtl = 120, legacyTtl = 10;

std::vector<in_addr> interfaceAddresses(bool multicastOnly) {
  std::vector<in_addr> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) {
      continue;
    }
    if (multicastOnly && !(i->ifa_flags & IFF_MULTICAST)) continue;
    found.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(list);
  return found;
}

class Answerer {
 public:
  Answerer(std::string hostLabel, std::vector<Service> services, std::vector<in_addr> addresses)
      : services_(std::move(services)), addresses_(std::move(addresses)) {
    host_ = std::move(hostLabel) + ".local";
  }

  // The response to a query, empty when nothing in it is ours.
  std::vector<std::uint8_t> answer(const dns::Message& query, bool legacy) const {
    std::vector<const Service*> ptrs, instances;
    bool host = false;
    bool types = false;
    for (const dns::Question& q : query.questions) {
      const bool any = q.type == dns::typeAny;
      if (dns::sameName(q.name, serviceTypes) && (any || q.type == dns::typePtr)) types = true;
      for (const Service& s : services_) {
        if (dns::sameName(q.name, s.type) && (any || q.type == dns::typePtr)) add(ptrs, &s);
        if (dns::sameName(q.name, fullName(s)) &&
            (any || q.type == dns::typeSrv || q.type == dns::typeTxt)) {
          add(instances, &s);
        }
      }
      if (dns::sameName(q.name, host_) && (any || q.type == dns::typeA)) host = true;
    }
    if (ptrs.empty() && instances.empty() && !host && !types) return {};
    const std::uint32_t t = legacy ? legacyTtl : ttl;
    std::vector<std::uint8_t> out;
    dns::Writer w(out);
    std::vector<const dns::Question*> echoed;
    if (legacy) {
      for (const dns::Question& q : query.questions) echoed.push_back(&q);
    }
    // Answers: the PTRs, the instances asked for, the host; additional: what
    // a browser needs next (SRV, TXT, A), unless already an answer.
    std::vector<const Service*> extra;
    for (const Service* s : ptrs) {
      if (std::find(instances.begin(), instances.end(), s) == instances.end()) add(extra, s);
    }
    const std::size_t typeCount = types ? distinctTypes().size() : 0;
    const std::size_t answers =
        typeCount + ptrs.size() + 2 * instances.size() + (host ? addresses_.size() : 0);
    const std::size_t additional = 2 * extra.size() + (host ? 0 : addresses_.size());
    w.header(legacy ? query.id : 0, dns::flagResponse | dns::flagAuthoritative,
             static_cast<std::uint16_t>(echoed.size()), static_cast<std::uint16_t>(answers),
             static_cast<std::uint16_t>(additional));
    for (const dns::Question* q : echoed) w.name(q->name).u16(q->type).u16(dns::classIn);
    if (types) {
      for (const std::string& type : distinctTypes()) {
        w.record(serviceTypes, dns::typePtr, t).name(type).endRecord();
      }
    }
    for (const Service* s : ptrs)
      w.record(s->type, dns::typePtr, t).name(s->type, s->instance).endRecord();
    for (const Service* s : instances) putInstance(w, *s, t);
    if (host) putAddresses(w, t);
    for (const Service* s : extra) putInstance(w, *s, t);
    if (!host) putAddresses(w, t);
    if (!w.ok()) return {};
    return out;
  }

  // Every record, unasked: the announcement at start, and with TTL 0 the
  // goodbye at exit.
  std::vector<std::uint8_t> announcement(std::uint32_t t) const {
    std::vector<std::uint8_t> out;
    dns::Writer w(out);
    w.header(0, dns::flagResponse | dns::flagAuthoritative, 0,
             static_cast<std::uint16_t>(3 * services_.size() + addresses_.size()), 0);
    for (const Service& s : services_) {
      w.record(s.type, dns::typePtr, t).name(s.type, s.instance).endRecord();
      putInstance(w, s, t);
    }
    putAddresses(w, t);
    if (!w.ok()) return {};
    return out;
  }

 private:
  static void add(std::vector<const Service*>& to, const Service* s) {
    if (std::find(to.begin(), to.end(), s) == to.end()) to.push_back(s);
  }
  static std::string fullName(const Service& s) { return s.instance + "." + s.type; }

  std::vector<std::string> distinctTypes() const {
    std::vector<std::string> types;
    for (const Service& s : services_) {
      if (std::find(types.begin(), types.end(), s.type) == types.end()) types.push_back(s.type);
    }
    return types;
  }

  void putInstance(dns::Writer& w, const Service& s, std::uint32_t t) const {
    w.record(s.type, dns::typeSrv, t, s.instance).u16(0).u16(0).u16(s.port).name(host_).endRecord();
    w.record(s.type, dns::typeTxt, t, s.instance);
    if (s.txt.empty()) w.text("");
    for (const std::string& text : s.txt) w.text(text);
    w.endRecord();
  }
  void putAddresses(dns::Writer& w, std::uint32_t t) const {
    for (const in_addr& a : addresses_) {
      w.record(host_, dns::typeA, t == 0 ? 0 : hostTtl);
      const std::uint32_t v = ntohl(a.s_addr);
      w.u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)).endRecord();
    }
  }

  std::vector<Service> services_;
  std::vector<in_addr> addresses_;
  std::string host_;
};

void sendToGroup(int fd, const std::vector<in_addr>& interfaces,
                 const std::vector<std::uint8_t>& m) {
  if (m.empty()) return;
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(dns::port);
  group.sin_addr.s_addr = htonl(dns::groupIpv4);
  for (const in_addr& i : interfaces) {
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &i, sizeof i);
    ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }
}

class ResponderImpl final : public Responder, private FdHandler {
 public:
  ResponderImpl(EventLoop& loop, int fd, Answerer answerer, std::vector<in_addr> interfaces)
      : loop_(loop), fd_(fd), answerer_(std::move(answerer)), interfaces_(std::move(interfaces)) {
    sendToGroup(fd_, interfaces_, answerer_.announcement(ttl));
    loop_.watch(fd_, EPOLLIN, this);
  }
  ~ResponderImpl() override {
    loop_.unwatch(fd_);
    sendToGroup(fd_, interfaces_, answerer_.announcement(0));
    ::close(fd_);
  }

 private:
  void onReady(std::uint32_t) override {
    // A turn's worth of queries, then the rest of the loop: a flood costs
    // its own datagrams only.
    for (int i = 0; i < 64; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, packet_.data(), packet_.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      dns::Message query;
      if (n == 0 || !query.parse(packet_.data(), static_cast<std::size_t>(n)) || query.isResponse())
        continue;
      const bool legacy = ntohs(from.sin_port) != dns::port;
      const bool unicast =
          legacy || std::any_of(query.questions.begin(), query.questions.end(),
                                [](const dns::Question& q) { return q.unicastResponse; });
      const std::vector<std::uint8_t> reply = answerer_.answer(query, legacy);
      if (reply.empty()) continue;
      if (unicast)
        ::sendto(fd_, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                 len);
      else
        sendToGroup(fd_, interfaces_, reply);
    }
  }

  EventLoop& loop_;
  int fd_;
  Answerer answerer_;
  std::vector<in_addr> interfaces_;
  std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(dns::maxMessage);
};

}  // namespace

std::vector<std::string> identityText(const Identity& id) {
  // txtvers first, as DNS-SD asks of a versioned record (and LXI of its keys).
  return {"txtvers=1", "Manufacturer=" + id.manufacturer, "Model=" + id.model,
          "SerialNumber=" + id.serialNumber, "FirmwareVersion=" + id.firmwareRevision};
}

std::unique_ptr<Responder> Responder::start(EventLoop& loop, const std::string& listen,
                                            std::string hostLabel, std::vector<Service> services,
                                            std::string& error) {
  const std::vector<in_addr> interfaces = interfaceAddresses(true);
  if (interfaces.empty()) {
    error = "--mdns: no network interface can multicast";
    return nullptr;
  }
  std::vector<in_addr> addresses;
  in_addr own{};
  if (::inet_pton(AF_INET, listen.c_str(), &own) == 1 && own.s_addr != htonl(INADDR_ANY)) {
    addresses.push_back(own);
  } else {
    addresses = interfaceAddresses(false);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("--mdns: socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int on = 1;
  const unsigned char hops = 255, loopBack = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loopBack, sizeof loopBack);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(dns::port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    error = std::string("--mdns: port 5353: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  for (const in_addr& i : interfaces) {
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(dns::groupIpv4);
    join.imr_interface = i;
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
  }
  return std::make_unique<ResponderImpl>(
      loop, fd, Answerer(std::move(hostLabel), std::move(services), addresses), interfaces);
}

}  // namespace kelox::server::mdns
