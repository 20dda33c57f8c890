// VISA resource names: a pure parser over a string_view, so it can be fuzzed.
#pragma once

#include <visa.h>

#include <string>
#include <string_view>

namespace kvisa {

struct ResourceName {
  enum class Kind { tcpipSocket, tcpipInstr, asrl, gpibInstr };

  Kind kind = Kind::tcpipSocket;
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

// VI_SUCCESS and *out filled, or VI_ERROR_INV_RSRC_NAME. Accepts
//   TCPIP[board]::host::port::SOCKET   (host: IPv4, a host name, or [IPv6])
//   TCPIP[board]::host[::lan-device][::INSTR]
//   ASRL<n>[::INSTR], ASRL/dev/<path>[::INSTR]  (no "..", nothing outside /dev/)
//   GPIB[board]::pad[::sad][::INSTR]
// Keywords and classes in any case; hosts and paths kept as written. A name
// whose canonical form would not fit VI_FIND_BUFLEN is refused.
ViStatus parseResourceName(std::string_view text, ResourceName* out);

}  // namespace kvisa
