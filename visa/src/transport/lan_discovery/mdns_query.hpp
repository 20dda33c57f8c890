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

enum class LanService { hislip, scpiRaw, vxi11, lxi };

// One announced service instance: where it is and what the TXT record says.
struct LanAnnouncement {
  LanService service = LanService::lxi;
  std::string host;  // an IPv4 address in dotted form
  std::uint16_t port = 0;
  std::string manufacturer, model;
};

// Asks and collects answers until the deadline; returns at once, having
// sent nothing, when no interface can multicast.
std::vector<LanAnnouncement> queryMdns(const Deadline& deadline);

}  // namespace kelox::visa
