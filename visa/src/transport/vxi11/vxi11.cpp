#include "transport/vxi11/vxi11.hpp"

#include <string>

#include "transport/resource_name.hpp"
#include "transport/vxi11/discovery.hpp"
#include "transport/vxi11/link.hpp"

namespace kelox::visa {
namespace {

bool validLanDevice(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!grammar::isAlnum(c) && c != ',' && c != '_' && c != '.') return false;
  }
  return true;
}

// TCPIP[board]::host, host::INSTR, host::device, host::device::INSTR
NameMatch parseInstr(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  std::string prefix;
  if (!grammar::parseTcpipHost(boardText, parts, r, &prefix)) return NameMatch::invalid;
  std::size_t rest = parts.count - 2;
  if (rest > 0 && grammar::equalsNoCase(parts.back(), "INSTR")) --rest;
  if (rest > 1) return NameMatch::invalid;
  r->lanDevice = "inst0";
  if (rest == 1) {
    // "host::SOCKET" lacks its port; it is no device called SOCKET.
    if (!validLanDevice(parts[2]) || grammar::equalsNoCase(parts[2], "SOCKET")) {
      return NameMatch::invalid;
    }
    r->lanDevice.assign(parts[2]);
  }
  r->rsrcClass = "INSTR";
  r->canonical = prefix + r->lanDevice + "::INSTR";
  return NameMatch::matched;
}

constexpr TransportAttribute vxi11Attributes[] = {
    {VI_ATTR_TCPIP_ADDR, AttrType::text, false},
    {VI_ATTR_TCPIP_HOSTNAME, AttrType::text, false},
    {VI_ATTR_TCPIP_DEVICE_NAME, AttrType::text, false},
};

}  // namespace

const TransportEntry vxi11Transport = {
    .name = "TCPIP INSTR",
    .prefix = "TCPIP",
    .instanceName = "VXI-11",
    .parse = parseInstr,
    .open = openVxi11Link,
    // The standard defaults: END ends a read, no termination character.
    .defaults = {},
    .attributes = vxi11Attributes,
    .discover = discoverVxi11,
};

}  // namespace kelox::visa
