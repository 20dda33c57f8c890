// viFindRsrc's LAN instruments: the VXI-11 port-mapper broadcast and the
// multicast DNS query run side by side, within the broadcast's bound, and
// their answers become resource names, each once, with what the
// announcements say of the instrument behind each.
#pragma once

#include <string>
#include <vector>

#include "transport/lan_discovery/mdns_query.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// Appends the names found; nothing is sent with KELOX_VISA_DISCOVERY=off.
void discoverLan(std::vector<FoundResource>* found);

// The resources of the announcements (the part that needs no network):
// _hislip._tcp TCPIP0::host::hislip0[,port]::INSTR, _scpi-raw._tcp
// TCPIP0::host::port::SOCKET, _vxi-11._tcp TCPIP0::host::inst0::INSTR, and
// _lxi._tcp the VXI-11 name only for a host that announced no instrument
// service; _http._tcp names nothing.
//
// One instrument: the services of one announced host, unless the host
// announces one service type more than once (a rack of supplies, a gateway):
// then each instance label is an instrument. Its identity is the first
// value of each TXT key among its services; its web port its own _lxi._tcp,
// else its own _http._tcp, else the host's.
std::vector<FoundResource> announcedResources(const std::vector<LanAnnouncement>& found);

// The broadcast's names (TCPIP0::address::inst0::INSTR) joined with the
// announced ones: each name once, in the order found, the broadcast's first;
// a name announced too has the announcement's details, one only answered to
// the broadcast those of the one instrument announced at its address, if
// there is just one, else its address as the instrument.
std::vector<FoundResource> joinFindings(const std::vector<std::string>& broadcast,
                                        std::vector<FoundResource> announced);

}  // namespace kelox::visa
