#include "transport/vxi11/vxi11.hpp"

#include <string>

#include "transport/hislip/hislip.hpp"
#include "transport/resource_name.hpp"
#include "transport/lan_discovery/lan_discovery.hpp"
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

// TCPIP[board]::host, host::INSTR, host::device, host::device::INSTR. Names
// ending in ::SOCKET are the socket grammar's, device names hislip... HiSLIP's.
NameMatch parseInstr(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  if (grammar::equalsNoCase(parts.back(), "SOCKET")) return NameMatch::notMine;
  if (parts.count >= 3 && isHislipDeviceName(parts[2])) return NameMatch::notMine;
  auto a = std::make_shared<Vxi11Address>();
  std::string prefix;
  if (!grammar::parseTcpipHost(boardText, parts, r, &a->host, &prefix)) return NameMatch::invalid;
  std::size_t rest = parts.count - 2;
  if (rest > 0 && grammar::equalsNoCase(parts.back(), "INSTR")) --rest;
  if (rest > 1) return NameMatch::invalid;
  a->device = "inst0";
  if (rest == 1) {
    if (!validLanDevice(parts[2])) return NameMatch::invalid;
    a->device.assign(parts[2]);
  }
  r->rsrcClass = "INSTR";
  r->canonical = prefix + a->device + "::INSTR";
  r->address = std::move(a);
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
    .discover = nullptr,
    .discoverDescribed = discoverLan,  // with the other LAN services
};

}  // namespace kelox::visa
