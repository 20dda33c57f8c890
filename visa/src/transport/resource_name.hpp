// VISA resource names: what a name says, and the lexing every transport's
// grammar shares (transport/registry.hpp has the parser over the registered
// grammars). Pure: no I/O, so it can be fuzzed.
#pragma once

#include <visa.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kelox::visa {

struct TransportEntry;

struct ResourceName {
  const TransportEntry* transport = nullptr;  // the entry whose grammar matched
  ViUInt16 intfType = 0;   // VI_INTF_*
  ViUInt16 board = 0;      // interface number; ASRL<n> gives n
  std::string rsrcClass;   // "SOCKET" or "INSTR"
  std::string host;        // TCPIP: as written, IPv6 without its brackets
  bool ipv6Literal = false;
  ViUInt16 port = 0;       // TCPIP SOCKET
  std::string lanDevice;   // TCPIP INSTR, "inst0" by default
  std::string devicePath;  // ASRL: "/dev/..." as written; empty for ASRL<n>
  ViUInt16 primary = 0;    // GPIB
  ViUInt16 secondary = VI_NO_SEC_ADDR;
  std::string canonical;   // keywords upper-case, defaults filled in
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

// The grammars of the registered transports:
//   TCPIP[board]::host::port::SOCKET   (host: IPv4, a host name, or [IPv6])
//   TCPIP[board]::host[::lan-device][::INSTR]
//   ASRL<n>[::INSTR], ASRL/dev/<path>[::INSTR]  (no "..", nothing outside /dev/)
//   GPIB[board]::pad[::sad][::INSTR]
// Keywords and classes in any case; hosts and paths kept as written.

// The lexing the grammars share.
namespace grammar {

bool equalsNoCase(std::string_view a, std::string_view b);
bool isDigit(char c);
bool isAlnum(char c);
// Decimal digits only, value <= max. Empty text is refused.
bool parseNumber(std::string_view text, unsigned max, unsigned* value);
// The board number of "TCPIP0" and the like: empty text is board 0.
bool parseBoard(std::string_view text, unsigned* board);
// TCPIP names: the board and the host field (part 1) into *out, and the
// canonical prefix "TCPIP<board>::<host>::" into *prefix.
bool parseTcpipHost(std::string_view board, const NameParts& parts, ResourceName* out,
                    std::string* prefix);

}  // namespace grammar
}  // namespace kelox::visa
