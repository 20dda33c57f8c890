#include "serve/announce.hpp"

#include "server/net/bind.hpp"

namespace kelox::tool::serve {

namespace {

constexpr std::size_t kMaxLabel = 63;  // one DNS label

// "<model> <serial> (<label> instrument <i>)", cut to one DNS label.
std::string instanceName(const server::Identity& id, const std::string& label, std::size_t i) {
  std::string name = id.model;
  if (!id.serialNumber.empty()) name += (name.empty() ? "" : " ") + id.serialNumber;
  const std::string where = label + " instrument " + std::to_string(i);
  name = name.empty() ? where : name + " (" + where + ")";
  if (name.size() > kMaxLabel) name.resize(kMaxLabel);
  return name;
}

}  // namespace

std::vector<server::mdns::Service> announcements(const ServePlan& plan, const BoundPorts& ports,
                                                 const std::vector<server::Identity>& identities,
                                                 const std::string& label) {
  std::vector<server::mdns::Service> rows;
  if (identities.empty()) return rows;
  const auto row = [&](const char* type, int port, std::size_t i) {
    rows.push_back({type, instanceName(identities[i], label, i), static_cast<std::uint16_t>(port),
                    server::mdns::identityText(identities[i])});
  };
  if (plan.hislip) row("_hislip._tcp.local", ports.hislip, 0);
  if (plan.vxi11) row("_vxi-11._tcp.local", ports.portMapper, 0);
  for (std::size_t i = 0; i < ports.sockets.size() && i < identities.size(); ++i)
    row("_scpi-raw._tcp.local", ports.sockets[i], i);
  if (ports.http != 0) {
    row("_lxi._tcp.local", ports.http, 0);
    row("_http._tcp.local", ports.http, 0);
    rows.back().txt.push_back("path=/");
  }
  return rows;
}

server::lxi::Description description(const ServePlan& plan, const BoundPorts& ports,
                                     const std::vector<server::Identity>& identities,
                                     const std::string& hostname) {
  server::lxi::Description d;
  if (!identities.empty()) d.identity = identities.front();
  // Not the maker's words, so no ManufacturerDescription: the user's side.
  d.userDescription = "Shared on the network by kelox serve";
  for (const std::string& name : servedNames(plan, ports))
    if (name.rfind("KELOX_", 0) != 0)
      d.resourceNames.push_back(name);  // not the port mapper's note
  d.hostname = hostname;
  d.addresses = server::servedAddresses(plan.listen);
  d.identificationUrl = server::lxi::identificationUrl(
      d.addresses.empty() ? hostname : d.addresses.front(), static_cast<std::uint16_t>(ports.http));
  server::lxi::Channels channels;
  for (const int port : ports.sockets)
    channels.socketPorts.push_back(static_cast<std::uint16_t>(port));
  channels.vxi11 = plan.vxi11;
  channels.hislipPort = plan.hislip ? static_cast<std::uint16_t>(ports.hislip) : 0;
  d.subinstruments = server::lxi::subinstrumentsOf(identities, channels, "instrument");
  return d;
}

}  // namespace kelox::tool::serve
