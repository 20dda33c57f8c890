// Resource-name lexing and the walk over the registered grammars. Pure: no
// I/O, no global state; every byte of any input is examined at most a few
// times, and nothing is indexed unchecked.
#include "transport/resource_name.hpp"

#include <cstddef>
#include <string>

#include "transport/registry.hpp"
#include "transport/transport.hpp"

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
                    std::string* prefix) {
  unsigned board = 0;
  if (!parseBoard(boardText, &board) || parts.count < 2) return false;
  std::string_view host = parts[1];
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    if (!validIpv6Literal(host)) return false;
    r->ipv6Literal = true;
  } else if (!validHostName(host)) {
    return false;
  }
  r->intfType = VI_INTF_TCPIP;
  r->board = static_cast<ViUInt16>(board);
  r->host.assign(host);
  const std::string shownHost = r->ipv6Literal ? "[" + r->host + "]" : r->host;
  *prefix = "TCPIP" + std::to_string(board) + "::" + shownHost + "::";
  return true;
}

}  // namespace grammar

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && grammar::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool splitParts(std::string_view text, NameParts* parts) {
  std::size_t start = 0;
  while (true) {
    if (parts->count == NameParts::max) return false;
    std::size_t scan = start;
    if (scan < text.size() && text[scan] == '[') {
      const std::size_t close = text.find(']', scan);
      if (close == std::string_view::npos) return false;
      scan = close + 1;
    }
    const std::size_t sep = text.find("::", scan);
    if (sep == std::string_view::npos) {
      parts->part[parts->count++] = text.substr(start);
      return true;
    }
    parts->part[parts->count++] = text.substr(start, sep - start);
    start = sep + 2;
  }
}

}  // namespace

ViStatus parseResourceName(std::string_view text, ResourceName* out) {
  if (text.empty() || text.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  for (char c : text) {
    // Printable ASCII without blanks: no control bytes, no NUL, no UTF-8.
    if (c <= ' ' || c > '~') return VI_ERROR_INV_RSRC_NAME;
  }
  NameParts parts;
  if (!splitParts(text, &parts)) return VI_ERROR_INV_RSRC_NAME;
  for (std::size_t i = 0; i < parts.count; ++i) {
    if (parts[i].empty()) return VI_ERROR_INV_RSRC_NAME;
  }

  const std::string_view head = parts[0];
  for (const TransportEntry* entry : transports()) {
    const std::string_view prefix = entry->prefix;
    if (!startsWithNoCase(head, prefix)) continue;
    ResourceName r;
    const NameMatch match = entry->parse(head.substr(prefix.size()), parts, &r);
    if (match == NameMatch::notMine) continue;
    if (match == NameMatch::invalid || r.canonical.size() >= VI_FIND_BUFLEN) break;
    r.transport = entry;
    *out = std::move(r);
    return VI_SUCCESS;
  }
  return VI_ERROR_INV_RSRC_NAME;
}

}  // namespace kelox::visa
