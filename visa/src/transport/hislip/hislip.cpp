#include "transport/hislip/hislip.hpp"

#include <string>

#include "credentials/credential_file.hpp"
#include "hislip/hislip_codec.hpp"

namespace kelox::visa {

bool isHislipDeviceName(std::string_view device) {
  return device.size() >= 6 && grammar::equalsNoCase(device.substr(0, 6), "hislip");
}

namespace {

// TCPIP[board]::[credential@]host::hislip<N>[,port][::INSTR]. The
// credential names an entry of the credential store (never a secret); the
// port is kept in the canonical name only when it is not the default one.
NameMatch parseHislip(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  if (parts.count < 3 || !isHislipDeviceName(parts[2])) return NameMatch::notMine;
  if (parts.count > 4 || (parts.count == 4 && !grammar::equalsNoCase(parts[3], "INSTR"))) {
    return NameMatch::invalid;
  }
  auto a = std::make_shared<HislipAddress>();
  NameParts hostParts = parts;
  if (const std::size_t at = parts[1].find('@'); at != std::string_view::npos) {
    a->credential.assign(parts[1].substr(0, at));
    if (!credentials::validName(a->credential)) return NameMatch::invalid;
    hostParts.part[1] = parts[1].substr(at + 1);
    if (hostParts.part[1].empty()) return NameMatch::invalid;
  }
  std::string prefix;
  if (!grammar::parseTcpipHost(boardText, hostParts, r, &a->host, &prefix)) return NameMatch::invalid;
  if (!a->credential.empty()) prefix.insert(prefix.find("::") + 2, a->credential + "@");
  std::string_view device = parts[2].substr(6);
  unsigned port = hislip::defaultPort;
  if (const std::size_t comma = device.find(','); comma != std::string_view::npos) {
    if (!grammar::parseNumber(device.substr(comma + 1), 65535, &port) || port == 0) {
      return NameMatch::invalid;
    }
    device = device.substr(0, comma);
  }
  unsigned index = 0;
  if (!grammar::parseNumber(device, 0xFFFF, &index)) return NameMatch::invalid;
  a->subAddress = "hislip" + std::to_string(index);
  a->port = static_cast<std::uint16_t>(port);
  r->rsrcClass = "INSTR";
  r->canonical = prefix + a->subAddress;
  if (port != hislip::defaultPort) r->canonical.append(",").append(std::to_string(port));
  r->canonical += "::INSTR";
  r->address = std::move(a);
  return NameMatch::matched;
}

constexpr TransportAttribute hislipAttributes[] = {
    {VI_ATTR_TCPIP_ADDR, AttrType::text, false},
    {VI_ATTR_TCPIP_HOSTNAME, AttrType::text, false},
    {VI_ATTR_TCPIP_PORT, AttrType::u16, false},
    {VI_ATTR_TCPIP_DEVICE_NAME, AttrType::text, false},
    {VI_ATTR_TCPIP_IS_HISLIP, AttrType::boolean, false},
    {VI_ATTR_TCPIP_HISLIP_VERSION, AttrType::u32, false},
    {VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, AttrType::boolean, true},
    {VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, AttrType::u32, true},
    {VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, AttrType::boolean, true},
    {VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME, AttrType::text, false},
    {VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME, AttrType::text, false},
    {VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE, AttrType::text, false},
    {VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL, AttrType::boolean, false},
    {VI_ATTR_TCPIP_SASL_MECHANISM, AttrType::text, false},
    {VI_ATTR_TCPIP_TLS_CIPHER_SUITE, AttrType::text, false},
    {VI_ATTR_TCPIP_SERVER_CERT, AttrType::bytes, false},
    {VI_ATTR_TCPIP_SERVER_CERT_SIZE, AttrType::u32, false},
};

}  // namespace

const TransportEntry hislipTransport = {
    .name = "TCPIP INSTR (HiSLIP)",
    .prefix = "TCPIP",
    .instanceName = "HiSLIP",
    .parse = parseHislip,
    .open = openHislipLink,
    // The standard defaults: END ends a read, no termination character.
    .defaults = {},
    .attributes = hislipAttributes,
    // Found by mDNS (_hislip._tcp) where discovery asks for it.
    .discover = nullptr,
};

}  // namespace kelox::visa
