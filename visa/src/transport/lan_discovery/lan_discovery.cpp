// viFindRsrc's LAN discovery: the multicast DNS query runs on a thread of its
// own while the VXI-11 broadcast waits for its answers, both within the
// broadcast's bound, so asking both takes no longer than asking one.
// KELOX_VISA_DISCOVERY=off keeps viFindRsrc off the network.
#include "transport/lan_discovery/lan_discovery.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

bool isInstrumentService(LanService s) {
  return s == LanService::hislip || s == LanService::scpiRaw || s == LanService::vxi11;
}

// The host an announcement belongs to: its announced name, else its address.
std::string hostOf(const LanAnnouncement& a) { return a.hostname.empty() ? a.host : a.hostname; }

// The name a service gives a user to open, or "" for none.
std::string resourceOf(const LanAnnouncement& a, bool hostHasInstrumentService) {
  const std::string at = "TCPIP0::" + a.host + "::";
  switch (a.service) {
    case LanService::hislip: {
      std::string name = at + "hislip0";
      if (a.port != hislipPort && a.port != 0) name.append(",").append(std::to_string(a.port));
      return name + "::INSTR";
    }
    case LanService::scpiRaw:
      return a.port != 0 ? at + std::to_string(a.port) + "::SOCKET" : "";
    case LanService::vxi11:
      return at + "inst0::INSTR";
    case LanService::lxi:
      // The instrument's web page: it says an instrument is there, not how
      // to talk to it; VXI-11 is the LAN instrument's oldest way.
      return hostHasInstrumentService ? "" : at + "inst0::INSTR";
    case LanService::http:
      return "";
  }
  return "";
}

void takeFirst(std::string* field, const std::string& value) {
  if (field->empty()) *field = value;
}

}  // namespace

std::vector<FoundResource> announcedResources(const std::vector<LanAnnouncement>& found) {
  // Hosts that announce one instrument service more than once hold several
  // instruments; addresses with an instrument service need no VXI-11 guess.
  std::set<std::string> severalInstruments, addressesServed;
  std::map<std::pair<std::string, LanService>, std::set<std::string>> instances;
  for (const LanAnnouncement& a : found) {
    if (!isInstrumentService(a.service)) continue;
    addressesServed.insert(a.host);
    auto& labels = instances[{hostOf(a), a.service}];
    labels.insert(a.instance);
    if (labels.size() > 1) severalInstruments.insert(hostOf(a));
  }
  const auto instrumentOf = [&](const LanAnnouncement& a) {
    const std::string host = hostOf(a);
    return severalInstruments.count(host) != 0 ? host + "/" + a.instance : host;
  };

  // Each instrument's details, from all its services.
  std::map<std::string, FoundDetails> details;
  std::map<std::string, std::uint16_t> hostWebPort;
  for (const LanService web : {LanService::lxi, LanService::http}) {
    for (const LanAnnouncement& a : found) {
      if (a.service != web || a.port == 0) continue;
      FoundDetails& d = details[instrumentOf(a)];
      if (d.webPort == 0) d.webPort = a.port;
      if (hostWebPort.count(hostOf(a)) == 0) hostWebPort[hostOf(a)] = a.port;
    }
  }
  for (const LanAnnouncement& a : found) {
    FoundDetails& d = details[instrumentOf(a)];
    d.instrument = instrumentOf(a);
    takeFirst(&d.hostname, a.hostname);
    takeFirst(&d.address, a.host);
    takeFirst(&d.manufacturer, a.manufacturer);
    takeFirst(&d.model, a.model);
    takeFirst(&d.serialNumber, a.serialNumber);
    takeFirst(&d.firmwareRevision, a.firmwareVersion);
    if (d.webPort == 0 && hostWebPort.count(hostOf(a)) != 0) d.webPort = hostWebPort[hostOf(a)];
  }

  std::vector<FoundResource> out;
  for (const LanAnnouncement& a : found) {
    const std::string name = resourceOf(a, addressesServed.count(a.host) != 0);
    if (name.empty()) continue;
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const FoundResource& f) { return f.name == name; });
    if (!seen) out.push_back({name, details[instrumentOf(a)]});
  }
  return out;
}

std::vector<FoundResource> joinFindings(const std::vector<std::string>& broadcast,
                                        std::vector<FoundResource> announced) {
  std::vector<FoundResource> out;
  for (const std::string& name : broadcast) {
    if (std::any_of(out.begin(), out.end(), [&](const FoundResource& f) { return f.name == name; }))
      continue;
    FoundResource r{name, {}};
    const auto same = std::find_if(announced.begin(), announced.end(),
                                   [&](const FoundResource& f) { return f.name == name; });
    if (same != announced.end()) {
      r.details = same->details;
    } else {
      // TCPIP0::<address>::inst0::INSTR
      const std::size_t from = name.find("::") + 2;
      r.details.address = name.substr(from, name.find("::", from) - from);
      r.details.instrument = r.details.address;
      std::set<std::string> there;
      for (const FoundResource& f : announced) {
        if (f.details.address == r.details.address) there.insert(f.details.instrument);
      }
      if (there.size() == 1) {
        for (const FoundResource& f : announced) {
          if (f.details.instrument == *there.begin()) r.details = f.details;
        }
      }
    }
    out.push_back(std::move(r));
  }
  for (FoundResource& f : announced) {
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const FoundResource& o) { return o.name == f.name; });
    if (!seen) out.push_back(std::move(f));
  }
  return out;
}

void discoverLan(std::vector<FoundResource>* found) {
  if (!discoveryAllowed()) return;
  std::vector<LanAnnouncement> announced;
  std::thread mdns;
  try {
    mdns = std::thread([&announced] { announced = queryMdns(Deadline::after(mdnsWaitMs)); });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other, then.
  }
  std::vector<std::string> broadcast;
  discoverVxi11(&broadcast);
  if (mdns.joinable()) {
    mdns.join();
  } else {
    announced = queryMdns(Deadline::after(mdnsWaitMs));
  }
  for (FoundResource& f : joinFindings(broadcast, announcedResources(announced))) {
    const bool seen = std::any_of(found->begin(), found->end(),
                                  [&](const FoundResource& o) { return o.name == f.name; });
    if (!seen) found->push_back(std::move(f));
  }
}

}  // namespace kelox::visa
