// kelox trace pcap: the SOCKET sessions of a recording as a pcapng capture
// that Wireshark's dissectors read. A raw socket carries the instrument's
// bytes as they are, so each session becomes one TCP connection, synthesised:
// the handshake at its open, one segment for what each call sent (at the
// call's start) and one for what it received (at its end), the closing FINs.
// Addresses: the resource's own IPv4 address (the client's is 127.0.0.1 for
// a loopback instrument), else 192.0.2.1 for the instrument and 192.0.2.100
// for the client (documentation addresses), the host named in a comment.
// VXI-11 and HiSLIP sessions are left out: a recording keeps the messages,
// not the protocol's own calls, message ids and channels, and a capture made
// up of those would show invented protocol state as fact.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "recording/recording_reader.hpp"
#include "trace.hpp"
#include "units.hpp"

namespace kelox::tool {

namespace rec = kelox::recording;

namespace {

// ---- pcapng blocks (little-endian, as this machine writes them) ----

class Capture {
 public:
  explicit Capture(const std::string& application) {
    std::string body;
    put32(body, 0x1A2B3C4D);  // byte-order magic
    put16(body, 1);
    put16(body, 0);
    put64(body, ~0ull);            // section length: not given
    option(body, 4, application);  // shb_userappl
    endOptions(body);
    block(0x0A0D0D0A, body);
    std::string idb;
    put16(idb, 101);  // LINKTYPE_RAW: each packet an IP datagram
    put16(idb, 0);
    put32(idb, 0);                           // no snapshot length
    option(idb, 9, std::string(1, '\x06'));  // if_tsresol: microseconds
    endOptions(idb);
    block(1, idb);
  }

  void packet(long long micros, const std::string& datagram, const std::string& comment) {
    std::string body;
    put32(body, 0);  // interface 0
    put32(body, static_cast<std::uint32_t>(static_cast<unsigned long long>(micros) >> 32));
    put32(body, static_cast<std::uint32_t>(micros));
    put32(body, static_cast<std::uint32_t>(datagram.size()));
    put32(body, static_cast<std::uint32_t>(datagram.size()));
    body += datagram;
    pad(body);
    if (!comment.empty()) {
      option(body, 1, comment);  // opt_comment
      endOptions(body);
    }
    block(6, body);
    ++packets_;
  }

  const std::string& bytes() const { return out_; }
  int packets() const { return packets_; }

 private:
  static void put16(std::string& s, std::uint16_t v) {
    s.append(reinterpret_cast<const char*>(&v), 2);
  }
  static void put32(std::string& s, std::uint32_t v) {
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  static void put64(std::string& s, std::uint64_t v) {
    s.append(reinterpret_cast<const char*>(&v), 8);
  }
  static void pad(std::string& s) { s.append((4 - s.size() % 4) % 4, '\0'); }
  static void option(std::string& s, std::uint16_t code, const std::string& value) {
    put16(s, code);
    put16(s, static_cast<std::uint16_t>(value.size()));
    s += value;
    pad(s);
  }
  static void endOptions(std::string& s) { put32(s, 0); }
  void block(std::uint32_t type, const std::string& body) {
    const auto total = static_cast<std::uint32_t>(12 + body.size());
    put32(out_, type);
    put32(out_, total);
    out_ += body;
    put32(out_, total);
  }

  std::string out_;
  int packets_ = 0;
};

// ---- IPv4 and TCP ----

std::uint16_t checksum(const std::string& bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum += (static_cast<std::uint8_t>(bytes[i]) << 8) | static_cast<std::uint8_t>(bytes[i + 1]);
  }
  if (bytes.size() % 2) sum += static_cast<std::uint8_t>(bytes.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void big16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}
void big32(std::string& s, std::uint32_t v) {
  big16(s, static_cast<std::uint16_t>(v >> 16));
  big16(s, static_cast<std::uint16_t>(v));
}

struct Endpoint {
  std::uint32_t address = 0;  // host order
  std::uint16_t port = 0;
  std::uint32_t next = 0;  // the next sequence number it sends
};

enum : std::uint8_t { fin = 0x01, syn = 0x02, psh = 0x08, ack = 0x10 };

// One segment from `from` to `to`, as an IPv4 datagram; from.next moves on.
std::string segment(Endpoint& from, const Endpoint& to, std::uint8_t flags,
                    const std::string& payload) {
  std::string tcp;
  big16(tcp, from.port);
  big16(tcp, to.port);
  big32(tcp, from.next);
  big32(tcp, (flags & ack) ? to.next : 0);
  tcp += static_cast<char>(5 << 4);  // 20-byte header
  tcp += static_cast<char>(flags);
  big16(tcp, 65535);  // window
  big16(tcp, 0);      // checksum, below
  big16(tcp, 0);
  tcp += payload;
  std::string pseudo;
  big32(pseudo, from.address);
  big32(pseudo, to.address);
  big16(pseudo, 6);
  big16(pseudo, static_cast<std::uint16_t>(tcp.size()));
  const std::uint16_t sum = checksum(pseudo + tcp);
  tcp[16] = static_cast<char>(sum >> 8);
  tcp[17] = static_cast<char>(sum);

  std::string ip;
  ip += static_cast<char>(0x45);
  ip += '\0';
  big16(ip, static_cast<std::uint16_t>(20 + tcp.size()));
  big16(ip, 0);       // identification
  big16(ip, 0x4000);  // don't fragment
  ip += static_cast<char>(64);
  ip += static_cast<char>(6);  // TCP
  big16(ip, 0);
  big32(ip, from.address);
  big32(ip, to.address);
  const std::uint16_t ipSum = checksum(ip);
  ip[10] = static_cast<char>(ipSum >> 8);
  ip[11] = static_cast<char>(ipSum);

  from.next += static_cast<std::uint32_t>(payload.size()) + ((flags & (syn | fin)) ? 1 : 0);
  return ip + tcp;
}

struct SocketName {
  std::string host;
  std::uint16_t port = 0;
};

// TCPIP[board]::host::port::SOCKET, or nothing.
std::optional<SocketName> socketName(const std::string& resource) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = resource.find("::", from);
    parts.push_back(resource.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  if (parts.size() != 4 || !equalsIgnoreCase(parts[3], "SOCKET")) return std::nullopt;
  if (parts[0].size() < 5 || !equalsIgnoreCase(parts[0].substr(0, 5), "TCPIP")) return std::nullopt;
  char* end = nullptr;
  const unsigned long port = std::strtoul(parts[2].c_str(), &end, 10);
  if (end == parts[2].c_str() || *end != '\0' || port == 0 || port > 65535) return std::nullopt;
  return SocketName{parts[1], static_cast<std::uint16_t>(port)};
}

// Microseconds since the epoch from a record's "wall" (ISO 8601, UTC).
std::optional<long long> wallMicros(const std::string& wall) {
  int y, mo, d, h, mi, s;
  long us = 0;
  if (std::sscanf(wall.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6ldZ", &y, &mo, &d, &h, &mi, &s, &us) !=
      7) {
    return std::nullopt;
  }
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<long long>(timegm(&t)) * 1000000 + us;
}

constexpr std::size_t maxSegment = 65000;  // a datagram's length fits 16 bits

}  // namespace

int tracePcap(const Context& ctx, const std::string& file, const std::string& out) {
  (void)ctx;
  std::string error;
  const std::optional<rec::Recording> r = rec::readFile(file, &error);
  if (!r) throw UsageError(error);
  if (r->damaged()) throw UsageError(file + " is damaged: " + r->firstDamage());
  Capture capture("kelox " + toolVersion() + " trace pcap (synthesised from a recording)");
  int written = 0;
  std::uint16_t clientPort = 49152;
  for (const rec::RecordedSession& s : rec::sessionsOf(*r)) {
    const std::optional<SocketName> name = socketName(s.resource);
    if (!name) {
      std::fprintf(stderr,
                   "kelox: session %lld (%s) left out: only SOCKET sessions have their bytes on "
                   "TCP as recorded\n",
                   s.number, s.resource.c_str());
      continue;
    }
    in_addr literal{};
    const bool ipv4 = inet_pton(AF_INET, name->host.c_str(), &literal) == 1;
    Endpoint client, server;
    server.address = ipv4 ? ntohl(literal.s_addr) : 0xC0000201;  // 192.0.2.1
    client.address =
        ipv4 && (server.address >> 24) == 127 ? 0x7F000001 : 0xC0000264;  // 192.0.2.100
    server.port = name->port;
    client.port = clientPort++;
    client.next = 0x10000000u + static_cast<std::uint32_t>(s.number) * 0x1000;
    server.next = 0x20000000u + static_cast<std::uint32_t>(s.number) * 0x1000;
    const std::string who = "session " + std::to_string(s.number) + " of process " +
                            std::to_string(s.pid) + (ipv4 ? "" : ", instrument " + name->host);
    bool open = false;
    long long last = 0;
    for (const rec::Record* x : s.records) {
      const std::optional<long long> at = wallMicros(x->wall);
      const long long start = at.value_or(last), end = start + x->micros;
      last = end;
      const std::string comment = who + ", exchange " + std::to_string(x->exchange) + " (" +
                                  (x->kind == rec::Record::Kind::event ? x->event : x->op) + ")";
      if (x->op == rec::opOpen) {
        if (x->code < 0) break;  // the connection was never made
        capture.packet(start, segment(client, server, syn, ""), comment);
        capture.packet(start, segment(server, client, syn | ack, ""), "");
        capture.packet(start, segment(client, server, ack, ""), "");
        open = true;
        continue;
      }
      if (!open) {
        // Recorded from a session opened before the recording began.
        capture.packet(start, segment(client, server, ack, ""),
                       who + ": the connection opened before the recording");
        open = true;
      }
      bool first = true;
      for (std::size_t i = 0; i < x->sent.size(); i += maxSegment) {
        capture.packet(start, segment(client, server, psh | ack, x->sent.substr(i, maxSegment)),
                       first ? comment : "");
        first = false;
      }
      for (std::size_t i = 0; i < x->got.size(); i += maxSegment) {
        capture.packet(end, segment(server, client, psh | ack, x->got.substr(i, maxSegment)),
                       first ? comment : "");
        first = false;
      }
      if (x->op == rec::opClose) {
        capture.packet(end, segment(client, server, fin | ack, ""), first ? comment : "");
        capture.packet(end, segment(server, client, fin | ack, ""), "");
        capture.packet(end, segment(client, server, ack, ""), "");
        open = false;
      }
    }
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "kelox: %s holds no SOCKET session: nothing written\n", file.c_str());
    return kExitDriver;
  }
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(capture.bytes().data(), static_cast<std::streamsize>(capture.bytes().size()));
  o.close();
  if (!o) throw UsageError("cannot write " + out);
  std::fprintf(stderr, "kelox: %s: %d packets of %d SOCKET %s\n", out.c_str(), capture.packets(),
               written, written == 1 ? "session" : "sessions");
  return kExitOk;
}

}  // namespace kelox::tool
