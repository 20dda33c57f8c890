// The identification document and the welcome page. The document's elements
// follow the schema's sequence (LXIDevice: Manufacturer, Model,
// SerialNumber, FirmwareRevision, ManufacturerDescription, HomepageURL,
// DriverURL, UserDescription, IdentificationURL, Interface, Subinstruments,
// LXIVersion); tests/lxi validates what is written here against the
// published schema.
#include "server/lxi/identification.hpp"

#include <cstdint>

#include "utf8/utf8.hpp"

namespace kelox::server::lxi {
namespace {

std::string element(std::string_view name, std::string_view text, int indent) {
  return std::string(indent, ' ') + "<" + std::string(name) + ">" + escapeMarkup(text) + "</" +
         std::string(name) + ">\n";
}

std::string optionalElement(std::string_view name, std::string_view text, int indent) {
  return text.empty() ? std::string() : element(name, text, indent);
}

bool isIpv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

// Whether a resource name's host is a bracketed IPv6 literal ("TCPIP0::[::1]::...").
bool namesIpv6Host(std::string_view resource) {
  return resource.find("::[") != std::string_view::npos;
}

// One Interface; `split`: the host serves both families, and this one holds
// the addresses and names of `ipv6`'s only.
std::string interfaceElement(const Description& d, const char* ipType, bool ipv6, bool split) {
  std::string out = "  <Interface InterfaceType=\"LXI\"";
  if (ipType != nullptr) out += std::string(" IPType=\"") + ipType + "\"";
  out += ">\n";
  for (const std::string& name : d.resourceNames) {
    if (!split || namesIpv6Host(name) == ipv6) out += element("InstrumentAddressString", name, 4);
  }
  out += optionalElement("Hostname", d.hostname, 4);
  for (const std::string& a : d.addresses) {
    if (isIpv6(a) == ipv6) out += element("IPAddress", a, 4);
  }
  return out + "  </Interface>\n";
}

std::string subinstrumentsElement(const std::vector<Subinstrument>& list) {
  if (list.empty()) return {};
  std::string out = "  <Subinstruments>\n";
  for (const Subinstrument& s : list) {
    out += "    <Subinstrument";
    if (!s.name.empty()) out += " Name=\"" + escapeMarkup(s.name) + "\"";
    out += ">\n";
    if (s.identity) {
      // The main instrument's serial number may be the rack's; a
      // subinstrument's goes in only when it has one.
      out += "      <Identity>\n" + element("Manufacturer2", s.identity->manufacturer, 8) +
             element("Model2", s.identity->model, 8) +
             optionalElement("SerialNumber2", s.identity->serialNumber, 8) +
             element("FirmwareRevision2", s.identity->firmwareRevision, 8) + "      </Identity>\n";
    }
    if (!s.hislipSubaddresses.empty()) {
      out += "      <HiSLIP";
      if (s.hislipPort != 0 && s.hislipPort != 4880)
        out += " Port=\"" + std::to_string(s.hislipPort) + "\"";
      out += ">\n";
      for (const std::string& a : s.hislipSubaddresses) out += element("Subaddress", a, 8);
      out += "      </HiSLIP>\n";
    }
    for (std::uint16_t port : s.socketPorts)
      out += "      <Socket Port=\"" + std::to_string(port) + "\"/>\n";
    for (const std::string& device : s.vxi11Devices)
      out += "      <VXI11 Device=\"" + escapeMarkup(device) + "\"/>\n";
    out += "    </Subinstrument>\n";
  }
  return out + "  </Subinstruments>\n";
}

}  // namespace

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8::sequenceAt(text, i, &cp);
    if (n == 0) {
      out += utf8::replacement;  // for a byte that begins no character
      ++i;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
          out += utf8::replacement;
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  return out;
}

std::vector<Subinstrument> subinstrumentsOf(const std::vector<Identity>& identities,
                                            const Channels& channels, std::string_view noun) {
  std::vector<Subinstrument> out;
  if (identities.size() < 2) return out;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    Subinstrument s;
    s.name = std::string(noun) + " " + std::to_string(i);
    if (i > 0) {
      s.identity = identities[i];
      // A serial number the first's is the rack's, not this one's.
      if (s.identity->serialNumber == identities.front().serialNumber)
        s.identity->serialNumber.clear();
    }
    if (i < channels.socketPorts.size()) s.socketPorts = {channels.socketPorts[i]};
    if (channels.vxi11) s.vxi11Devices = {"inst" + std::to_string(i)};
    if (channels.hislipPort != 0) {
      s.hislipPort = channels.hislipPort;
      s.hislipSubaddresses = {"hislip" + std::to_string(i)};
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string identificationUrl(std::string_view host, std::uint16_t port) {
  std::string out = "http://";
  out += isIpv6(host) && host.front() != '[' ? "[" + std::string(host) + "]" : std::string(host);
  if (port != 80) out += ":" + std::to_string(port);
  return out + std::string(identificationPath);
}

std::string identificationDocument(const Description& d) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LXIDevice xmlns=\"";
  out += identificationNamespace;
  out += "\"";
  if (!d.schemaUrl.empty()) {
    out += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"";
    out += std::string(identificationNamespace) + " " + escapeMarkup(d.schemaUrl) + "\"";
  }
  out += ">\n";
  out += element("Manufacturer", d.identity.manufacturer, 2);
  out += element("Model", d.identity.model, 2);
  out += element("SerialNumber", d.identity.serialNumber, 2);
  out += element("FirmwareRevision", d.identity.firmwareRevision, 2);
  out += optionalElement("ManufacturerDescription", d.manufacturerDescription, 2);
  out += optionalElement("HomepageURL", d.homepageUrl, 2);
  for (const std::string& url : d.driverUrls) out += element("DriverURL", url, 2);
  out += optionalElement("UserDescription", d.userDescription, 2);
  out += optionalElement("IdentificationURL", d.identificationUrl, 2);
  bool v4 = false, v6 = false;
  for (const std::string& a : d.addresses) (isIpv6(a) ? v6 : v4) = true;
  if (!v6) out += interfaceElement(d, v4 ? "IPv4" : nullptr, false, false);
  if (v6) {
    if (v4) out += interfaceElement(d, "IPv4", false, true);
    out += interfaceElement(d, "IPv6", true, v4);
  }
  out += subinstrumentsElement(d.subinstruments);
  out += optionalElement("LXIVersion", d.lxiVersion, 2);
  return out + "</LXIDevice>\n";
}

std::string welcomePage(const Description& d) {
  const Identity& id = d.identity;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escapeMarkup(id.manufacturer + " " + id.model) + "</title>\n</head>\n<body>\n<h1>" +
      escapeMarkup(id.manufacturer + " " + id.model) + "</h1>\n<table>\n";
  const auto row = [&](std::string_view label, std::string_view value) {
    if (!value.empty())
      out += "<tr><th>" + std::string(label) + "</th><td>" + escapeMarkup(value) + "</td></tr>\n";
  };
  row("Manufacturer", id.manufacturer);
  row("Model", id.model);
  row("Serial number", id.serialNumber);
  row("Firmware revision", id.firmwareRevision);
  row("Description", d.manufacturerDescription);
  row("User description", d.userDescription);
  row("Host name", d.hostname);
  for (const std::string& a : d.addresses) row("IP address", a);
  for (const std::string& name : d.resourceNames) row("VISA resource name", name);
  out += "</table>\n<p><a href=\"" + std::string(identificationPath) +
         "\">Identification document</a></p>\n</body>\n</html>\n";
  return out;
}

}  // namespace kelox::server::lxi
