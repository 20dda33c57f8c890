// The one list of transports, and the resource-name parser that walks it. A
// new interface is a folder under transport/ whose header declares its
// entry, and one line here.
#include "transport/registry.hpp"

#include <string>

#include "transport/gpib/gpib.hpp"
#include "transport/hislip/hislip.hpp"
#include "transport/serial/serial.hpp"
#include "transport/socket/socket.hpp"
#include "transport/usbtmc/usbtmc.hpp"
#include "transport/vxi11/vxi11.hpp"

namespace kelox::visa {

const char* keepReason(std::string text) {
  thread_local std::string kept;
  kept = std::move(text);
  return kept.c_str();
}

namespace {

// The grammars are disjoint (TCPIP SOCKET claims the names ending in
// ::SOCKET, HiSLIP those whose LAN device is hislip..., VXI-11 every other
// TCPIP name), so the order here is only
// the order of the README's table and of viFindRsrc's list.
// Addresses only: the list is constant from the start, whatever the order in
// which the library's files are initialised.
const TransportEntry* const entries[] = {
    &socketTransport,
    &vxi11Transport,
    &hislipTransport,
    &serialTransport,
    &gpibTransport,
    &usbtmcTransport,
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && grammar::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool splitParts(std::string_view text, NameParts* parts) {
  std::size_t start = 0;
  while (true) {
    if (parts->count == NameParts::max) return false;
    std::size_t scan = start;
    // "credential@[IPv6]" (HiSLIP): the literal begins after the '@'.
    if (const std::size_t at = text.find('@', start);
        at != std::string_view::npos && at + 1 < text.size() && text[at + 1] == '[' &&
        text.substr(start, at - start).find("::") == std::string_view::npos) {
      scan = at + 1;
    }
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

std::span<const TransportEntry* const> transports() { return entries; }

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

  // Every grammar is asked; exactly one may claim the name. A second claim
  // would make the answer depend on the list's order, so it refuses the name.
  const std::string_view head = parts[0];
  ResourceName found;
  int claims = 0;
  bool valid = false;
  for (const TransportEntry* entry : transports()) {
    const std::string_view prefix = entry->prefix;
    if (!startsWithNoCase(head, prefix)) continue;
    ResourceName r;
    const NameMatch match = entry->parse(head.substr(prefix.size()), parts, &r);
    if (match == NameMatch::notMine) continue;
    ++claims;
    valid = match == NameMatch::matched && r.address != nullptr &&
            r.canonical.size() < VI_FIND_BUFLEN;
    if (valid) {
      r.transport = entry;
      found = std::move(r);
    }
  }
  if (claims != 1 || !valid) return VI_ERROR_INV_RSRC_NAME;
  *out = std::move(found);
  return VI_SUCCESS;
}



}  // namespace kelox::visa
