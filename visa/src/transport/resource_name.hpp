// VISA resource names: what a name says, and the lexing every transport's
// grammar shares (transport/registry.hpp has the parser over the registered
// grammars). Pure: no I/O, so it can be fuzzed.
#pragma once

#include <visa.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kelox::visa {

struct TransportEntry;

// What a transport keeps of a name beyond the fields every name has: each
// transport derives its own address from this, fills it in its grammar and
// reads it back in its open. Nothing else looks inside.
struct TransportAddress {
  virtual ~TransportAddress() = default;
};

struct ResourceName {
  const TransportEntry* transport = nullptr;  // the entry whose grammar matched
  ViUInt16 intfType = 0;   // VI_INTF_*
  ViUInt16 board = 0;      // interface number; ASRL<n> gives n
  std::string rsrcClass;   // "SOCKET", "INSTR", "INTFC"
  std::string canonical;   // keywords upper-case, defaults filled in
  std::shared_ptr<const TransportAddress> address;  // the matching transport's own fields

  // The address as the transport that parsed the name made it.
  template <class Address>
  const Address& addressAs() const {
    return static_cast<const Address&>(*address);
  }
};

// A TCPIP name's host field, shared by the transports over TCP/IP.
struct TcpipHost {
  std::string host;  // as written, IPv6 without its brackets
  bool ipv6Literal = false;
};

// The "::" fields of a name; a bracketed IPv6 literal (which holds "::")
// stays one field. No field is empty.
struct NameParts {
  static constexpr std::size_t max = 6;
  std::array<std::string_view, max> part{};
  std::size_t count = 0;
  std::string_view operator[](std::size_t i) const { return part[i]; }
  std::string_view back() const { return part[count - 1]; }
};

// The grammars of the registered transports (each stated beside its parser):
//   TCPIP[board]::host::port::SOCKET   (host: IPv4, a host name, or [IPv6])
//   TCPIP[board]::host[::lan-device][::INSTR]
//   ASRL<n>[::INSTR], ASRL/dev/<path>[::INSTR]  (no "..", nothing outside /dev/)
//   GPIB[board]::pad[::sad][::INSTR]
//   USB[board]::vid::pid::serial[::interface][::INSTR]  (ids hex 0x... or decimal)
// Keywords and classes in any case; hosts and paths kept as written. The
// grammars are disjoint: a name is claimed by one of them at most, whatever
// the order of the list.

// The lexing the grammars share.
namespace grammar {

bool equalsNoCase(std::string_view a, std::string_view b);
bool isDigit(char c);
bool isAlnum(char c);
// Decimal digits only, value <= max. Empty text is refused.
bool parseNumber(std::string_view text, unsigned max, unsigned* value);
// The board number of "TCPIP0" and the like: empty text is board 0.
bool parseBoard(std::string_view text, unsigned* board);
// TCPIP names: the board into *out (with the interface type), the host field
// (part 1) into *host, and the canonical prefix "TCPIP<board>::<host>::" into
// *prefix.
bool parseTcpipHost(std::string_view board, const NameParts& parts, ResourceName* out,
                    TcpipHost* host, std::string* prefix);

}  // namespace grammar
}  // namespace kelox::visa
