// Resource-name parser. Pure: no I/O, no global state; every byte of any
// input is examined at most a few times, and nothing is indexed unchecked.
#include "resource_name.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kvisa {
namespace {

// The accepted forms need at most four parts; this cap bounds the splitting of longer input, and a
// seventh part makes splitParts fail.
constexpr std::size_t maxParts = 6;

// Folds ASCII letters by hand, so the result does not depend on the process locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal digits only, value <= max. Empty text is refused.
bool parseNumber(std::string_view text, unsigned max, unsigned* value) {
  // Leading zeros pass, so "007" gives 7. On failure *value keeps what the caller put there, which
  // lets callers preset a default.
  if (text.empty()) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v at or below max before the next multiplication, so a long
    // digit string cannot overflow. With max 65535, "65536" reaches 6553, then 65536, and is
    // refused.
    if (v > max) return false;
  }
  *value = static_cast<unsigned>(v);
  return true;
}

// Splits at "::", keeping a bracketed IPv6 literal (which holds "::") whole.
bool splitParts(std::string_view text, std::vector<std::string_view>* parts) {
  // For "TCPIP::[fe80::1]::5025::SOCKET" the second part starts at '[', so the search for "::"
  // resumes after ']' and the parts are TCPIP, [fe80::1], 5025 and SOCKET. Text between ']' and
  // the next separator stays in the part, for parseTcpip to refuse. A trailing "::" yields an
  // empty last part.
  std::size_t start = 0;
  while (true) {
    if (parts->size() == maxParts) return false;
    std::size_t scan = start;
    if (scan < text.size() && text[scan] == '[') {
      const std::size_t close = text.find(']', scan);
      if (close == std::string_view::npos) return false;
      scan = close + 1;
    }
    const std::size_t sep = text.find("::", scan);
    if (sep == std::string_view::npos) {
      parts->push_back(text.substr(start));
      return true;
    }
    parts->push_back(text.substr(start, sep - start));
    start = sep + 2;
  }
}

// Dotted IPv4 addresses pass here too, as their characters are a subset. Colons and brackets do
// not, so an IPv6 address has to come in brackets.
bool validHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!isAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// Filters characters and does not parse the address. Letters beyond hexadecimal are let through,
// as a zone suffix such as "fe80::1%eth0" needs them.
bool validIpv6Literal(std::string_view inner) {
  if (inner.size() < 2 || inner.find(':') == std::string_view::npos) return false;
  for (char c : inner) {
    if (!isAlnum(c) && c != ':' && c != '.' && c != '%') return false;
  }
  return true;
}

// The comma admits device names such as "gpib0,5".
bool validLanDevice(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!isAlnum(c) && c != ',' && c != '_' && c != '.') return false;
  }
  return true;
}

// A serial device path: under /dev/, no "..", plain file-name characters.
bool validDevicePath(std::string_view path) {
  // The size test also refuses a bare "/dev/" with no name after it.
  if (path.size() <= 5 || path.substr(0, 5) != "/dev/") return false;
  if (path.find("..") != std::string_view::npos) return false;
  for (char c : path) {
    if (!isAlnum(c) && c != '/' && c != '_' && c != '.' && c != '-' && c != '+') return false;
  }
  return true;
}

bool isClass(std::string_view part, std::string_view cls) { return equalsNoCase(part, cls); }

// boardText is what follows the keyword in parts[0]; an empty one means board 0. The fields of r
// may be partly filled when this fails, so the caller has to discard r then.
ViStatus parseTcpip(std::string_view boardText, const std::vector<std::string_view>& parts,
                    ResourceName* r) {
  unsigned board = 0;
  if (!boardText.empty() && !parseNumber(boardText, 0xFFFF, &board)) return VI_ERROR_INV_RSRC_NAME;
  if (parts.size() < 2) return VI_ERROR_INV_RSRC_NAME;
  std::string_view host = parts[1];
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return VI_ERROR_INV_RSRC_NAME;
    host = host.substr(1, host.size() - 2);
    if (!validIpv6Literal(host)) return VI_ERROR_INV_RSRC_NAME;
    r->ipv6Literal = true;
  } else if (!validHostName(host)) {
    return VI_ERROR_INV_RSRC_NAME;
  }
  r->intfType = VI_INTF_TCPIP;
  r->board = static_cast<ViUInt16>(board);
  r->host.assign(host);
  // r->host is stored without brackets; the canonical name needs them back so that it splits the
  // same way when parsed again.
  const std::string shownHost = r->ipv6Literal ? "[" + r->host + "]" : r->host;
  const std::string prefix = "TCPIP" + std::to_string(board) + "::" + shownHost + "::";

  // Tested before the INSTR forms, because those would count the port and SOCKET as two leftover
  // parts and refuse the name.
  if (parts.size() == 4 && isClass(parts[3], "SOCKET")) {
    unsigned port = 0;
    if (!parseNumber(parts[2], 0xFFFF, &port) || port == 0) return VI_ERROR_INV_RSRC_NAME;
    r->kind = ResourceName::Kind::tcpipSocket;
    r->port = static_cast<ViUInt16>(port);
    r->rsrcClass = "SOCKET";
    r->canonical = prefix + std::to_string(port) + "::SOCKET";
    return VI_SUCCESS;
  }
  // host, host::INSTR, host::device, host::device::INSTR
  std::size_t rest = parts.size() - 2;
  // Counts the parts after the host, less a closing INSTR. "TCPIP::h::INSTR" goes from 1 to 0 and
  // keeps inst0, while "TCPIP::h::gpib0,5::INSTR" goes from 2 to 1 and names the device. The rest
  // > 0 test keeps a host that is itself called INSTR from being taken for the class.
  if (rest > 0 && isClass(parts.back(), "INSTR")) --rest;
  if (rest > 1) return VI_ERROR_INV_RSRC_NAME;
  r->lanDevice = "inst0";
  if (rest == 1) {
    // "host::SOCKET" lacks its port; it is no device called SOCKET.
    if (!validLanDevice(parts[2]) || isClass(parts[2], "SOCKET")) return VI_ERROR_INV_RSRC_NAME;
    r->lanDevice.assign(parts[2]);
  }
  r->kind = ResourceName::Kind::tcpipInstr;
  r->rsrcClass = "INSTR";
  r->canonical = prefix + r->lanDevice + "::INSTR";
  return VI_SUCCESS;
}

ViStatus parseAsrl(std::string_view boardText, const std::vector<std::string_view>& parts,
                   ResourceName* r) {
  if (parts.size() > 2 || (parts.size() == 2 && !isClass(parts[1], "INSTR"))) {
    return VI_ERROR_INV_RSRC_NAME;
  }
  r->kind = ResourceName::Kind::asrl;
  r->intfType = VI_INTF_ASRL;
  r->rsrcClass = "INSTR";
  unsigned board = 0;
  // A number is tried first, and anything else must be a device path. "ASRL03" becomes
  // "ASRL3::INSTR"; a bare "ASRL" or a number above 65535 fails both tests. With a path, board
  // stays 0.
  if (parseNumber(boardText, 0xFFFF, &board)) {
    r->board = static_cast<ViUInt16>(board);
    r->canonical = "ASRL" + std::to_string(board) + "::INSTR";
    return VI_SUCCESS;
  }
  if (!validDevicePath(boardText)) return VI_ERROR_INV_RSRC_NAME;
  r->devicePath.assign(boardText);
  r->canonical = "ASRL" + r->devicePath + "::INSTR";
  return VI_SUCCESS;
}

ViStatus parseGpib(std::string_view boardText, const std::vector<std::string_view>& parts,
                   ResourceName* r) {
  unsigned board = 0;
  if (!boardText.empty() && !parseNumber(boardText, 0xFFFF, &board)) return VI_ERROR_INV_RSRC_NAME;
  std::size_t n = parts.size();
  // From here n counts the head and the addresses without the class, so "GPIB::5::INSTR" gives 2
  // and parts[2] is not read as a secondary address.
  if (n > 1 && isClass(parts.back(), "INSTR")) --n;
  if (n < 2 || n > 3) return VI_ERROR_INV_RSRC_NAME;
  // sad keeps VI_NO_SEC_ADDR unless a third part replaces it. Addresses end at 30 because 31 is
  // not a device address on the bus.
  unsigned pad = 0, sad = VI_NO_SEC_ADDR;
  if (!parseNumber(parts[1], 30, &pad)) return VI_ERROR_INV_RSRC_NAME;
  if (n == 3 && !parseNumber(parts[2], 30, &sad)) return VI_ERROR_INV_RSRC_NAME;
  r->kind = ResourceName::Kind::gpibInstr;
  r->intfType = VI_INTF_GPIB;
  r->board = static_cast<ViUInt16>(board);
  r->primary = static_cast<ViUInt16>(pad);
  r->secondary = static_cast<ViUInt16>(sad);
  r->rsrcClass = "INSTR";
  r->canonical = "GPIB" + std::to_string(board) + "::" + std::to_string(pad) +
                 (n == 3 ? "::" + std::to_string(sad) : std::string()) + "::INSTR";
  return VI_SUCCESS;
}

}  // namespace

ViStatus parseResourceName(std::string_view text, ResourceName* out) {
  // The limit leaves room for a terminating NUL in a VI_FIND_BUFLEN buffer.
  if (text.empty() || text.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  for (char c : text) {
    // Printable ASCII without blanks: no control bytes, no NUL, no UTF-8.
    if (c <= ' ' || c > '~') return VI_ERROR_INV_RSRC_NAME;
  }
  // The parts are views into text, so the parsers copy what they keep into the ResourceName.
  std::vector<std::string_view> parts;
  parts.reserve(maxParts);
  if (!splitParts(text, &parts)) return VI_ERROR_INV_RSRC_NAME;
  // Refuses stray separators such as "GPIB::5::" once, for all three parsers.
  for (std::string_view p : parts) {
    if (p.empty()) return VI_ERROR_INV_RSRC_NAME;
  }

  // Filled locally and moved to *out at the end, so a refused name leaves the caller's object
  // untouched.
  ResourceName r;
  const std::string_view head = parts[0];
  ViStatus status = VI_ERROR_INV_RSRC_NAME;
  // The board number or device path is joined to the keyword, so "GPIB1" leaves "1" after the four
  // letters are cut.
  if (startsWithNoCase(head, "TCPIP")) {
    status = parseTcpip(head.substr(5), parts, &r);
  } else if (startsWithNoCase(head, "ASRL")) {
    status = parseAsrl(head.substr(4), parts, &r);
  } else if (startsWithNoCase(head, "GPIB")) {
    status = parseGpib(head.substr(4), parts, &r);
  }
  if (status != VI_SUCCESS) return status;
  // Filled-in defaults can make the canonical form longer than the input: "TCPIP::h" has 8
  // characters, "TCPIP0::h::inst0::INSTR" has 23. The check on text alone would therefore not be
  // enough.
  if (r.canonical.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  *out = std::move(r);
  return VI_SUCCESS;
}

}  // namespace kvisa
