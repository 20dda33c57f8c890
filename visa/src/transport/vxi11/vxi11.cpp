#include "transport/vxi11/vxi11.hpp"

#include <string>

#include "transport/resource_name.hpp"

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

}  // namespace

const TransportEntry vxi11Transport = {
    .name = "TCPIP INSTR",
    .prefix = "TCPIP",
    .instanceName = "VXI-11",
    .parse = parseInstr,
    .open = nullptr,  // the VXI-11 link is not in this VISA yet
    .defaults = {},
    .attributes = {},
    .discover = nullptr,
};

}  // namespace kelox::visa
