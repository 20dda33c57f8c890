// viFindRsrc's LAN discovery: the multicast DNS query runs on a thread of its
// own while the VXI-11 broadcast waits for its answers, both within the
// broadcast's bound, so asking both takes no longer than asking one.
// KELOX_VISA_DISCOVERY=off keeps viFindRsrc off the network.
#include "transport/lan_discovery/lan_discovery.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "transport/vxi11/discovery.hpp"

namespace kelox::visa {
namespace {

constexpr ViUInt32 mdnsWaitMs = 300;  // as long as the port-mapper broadcast waits
constexpr std::uint16_t hislipPort = 4880;

bool discoveryAllowed() {
  const char* setting = std::getenv("KELOX_VISA_DISCOVERY");
  return setting == nullptr || std::strcmp(setting, "off") != 0;
}

}  // namespace

std::vector<std::string> announcedResources(const std::vector<LanAnnouncement>& found) {
  std::vector<std::string> names;
  auto hasOther = [&](const std::string& host) {
    return std::any_of(found.begin(), found.end(), [&](const LanAnnouncement& a) {
      return a.host == host && a.service != LanService::lxi;
    });
  };
  for (const LanAnnouncement& a : found) {
    const std::string at = "TCPIP0::" + a.host + "::";
    switch (a.service) {
      case LanService::hislip:
        names.push_back(at + "hislip0");
        if (a.port != hislipPort && a.port != 0) names.back().append(",").append(std::to_string(a.port));
        names.back() += "::INSTR";
        break;
      case LanService::scpiRaw:
        if (a.port != 0) names.push_back(at + std::to_string(a.port) + "::SOCKET");
        break;
      case LanService::vxi11:
        names.push_back(at + "inst0::INSTR");
        break;
      case LanService::lxi:
        // The instrument's web page: it says an instrument is there, not how
        // to talk to it; VXI-11 is the LAN instrument's oldest way.
        if (!hasOther(a.host)) names.push_back(at + "inst0::INSTR");
        break;
    }
  }
  return names;
}

void discoverLan(std::vector<std::string>* names) {
  if (!discoveryAllowed()) return;
  std::vector<LanAnnouncement> announced;
  std::thread mdns;
  try {
    mdns = std::thread([&announced] { announced = queryMdns(Deadline::after(mdnsWaitMs)); });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other, then.
  }
  std::vector<std::string> found;
  discoverVxi11(&found);
  if (mdns.joinable()) {
    mdns.join();
  } else {
    announced = queryMdns(Deadline::after(mdnsWaitMs));
  }
  for (std::string& name : announcedResources(announced)) found.push_back(std::move(name));
  // Each name once, in the order of the first finding.
  for (std::string& name : found) {
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(std::move(name));
  }
}

}  // namespace kelox::visa
