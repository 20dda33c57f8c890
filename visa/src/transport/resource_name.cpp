// Resource-name lexing shared by the grammars. Pure: no I/O, no global
// state; every byte of any input is examined at most a few times, and
// nothing is indexed unchecked.
#include "transport/resource_name.hpp"

#include <cstddef>
#include <string>


namespace kelox::visa {
namespace grammar {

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool parseNumber(std::string_view text, unsigned max, unsigned* value) {
  if (text.empty()) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > max) return false;
  }
  *value = static_cast<unsigned>(v);
  return true;
}

bool parseBoard(std::string_view text, unsigned* board) {
  *board = 0;
  return text.empty() || parseNumber(text, 0xFFFF, board);
}

namespace {

bool validHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!isAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool validIpv6Literal(std::string_view inner) {
  if (inner.size() < 2 || inner.find(':') == std::string_view::npos) return false;
  for (char c : inner) {
    if (!isAlnum(c) && c != ':' && c != '.' && c != '%') return false;
  }
  return true;
}

}  // namespace

bool parseTcpipHost(std::string_view boardText, const NameParts& parts, ResourceName* r,
                    TcpipHost* out, std::string* prefix) {
  unsigned board = 0;
  if (!parseBoard(boardText, &board) || parts.count < 2) return false;
  std::string_view host = parts[1];
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    if (!validIpv6Literal(host)) return false;
    out->ipv6Literal = true;
  } else if (!validHostName(host)) {
    return false;
  }
  r->intfType = VI_INTF_TCPIP;
  r->board = static_cast<ViUInt16>(board);
  out->host.assign(host);
  const std::string shownHost = out->ipv6Literal ? "[" + out->host + "]" : out->host;
  *prefix = "TCPIP" + std::to_string(board) + "::" + shownHost + "::";
  return true;
}

}  // namespace grammar

}  // namespace kelox::visa
