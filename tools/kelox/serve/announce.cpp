#include "serve/announce.hpp"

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
  return rows;
}

}  // namespace kelox::tool::serve
