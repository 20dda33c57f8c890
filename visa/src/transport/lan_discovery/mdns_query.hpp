// The instruments that answer a one-shot multicast DNS query for the LAN
// instrument services (DNS-SD), asked on each IPv4 interface that can
// multicast. The query goes from an ephemeral port, the protocol's legacy
// unicast form: a responder answers that port directly, so no daemon is
// needed and none is disturbed on port 5353.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/deadline.hpp"

namespace kelox::visa {

// The instrument services, then the web pages (an LXI instrument's, and a
// plain web server's, which names no instrument by itself).
enum class LanService { hislip, scpiRaw, vxi11, lxi, http };

// One announced service instance: where it is and what the TXT record says
// (LXI's keys Manufacturer, Model, SerialNumber, FirmwareVersion; each at
// most 255 bytes, as a TXT string is, and kept as sent).
struct LanAnnouncement {
  LanService service = LanService::lxi;
  std::string host;  // an IPv4 address in dotted form
  std::uint16_t port = 0;
  std::string manufacturer, model;
  std::string instance;  // the instance label ("bench supply" of "bench supply._lxi._tcp.local")
  std::string hostname;  // the SRV target ("psu-7.local"), lower case
  std::string serialNumber, firmwareVersion;
};

// Asks and collects answers until the deadline; returns at once, having
// sent nothing, when no interface can multicast.
std::vector<LanAnnouncement> queryMdns(const Deadline& deadline);

}  // namespace kelox::visa
