// viFindRsrc's LAN instruments: the VXI-11 port-mapper broadcast and the
// multicast DNS query run side by side, within the broadcast's bound, and
// their answers become resource names, each once.
#pragma once

#include <string>
#include <vector>

#include "transport/lan_discovery/mdns_query.hpp"

namespace kelox::visa {

// Appends the names found; nothing is sent with KELOX_VISA_DISCOVERY=off.
void discoverLan(std::vector<std::string>* names);

// The resource names of the announcements (the part that needs no network):
// _hislip._tcp TCPIP0::host::hislip0[,port]::INSTR, _scpi-raw._tcp
// TCPIP0::host::port::SOCKET, _vxi-11._tcp TCPIP0::host::inst0::INSTR, and
// _lxi._tcp the VXI-11 name only for a host that announced nothing else.
std::vector<std::string> announcedResources(const std::vector<LanAnnouncement>& found);

}  // namespace kelox::visa
