// What an instrument on the LAN says about itself over HTTP: the LXI
// identification document (GET /lxi/identification, schema 2.0 of
// http://lxistandard.org/schemas/InstrumentIdentification/2.0) and the
// welcome page a browser shows, both written from one Description. Pure
// functions: the served device's identity, its VISA resource names and the
// host's names and addresses in, text out. Every text is escaped, whatever a
// device says its name is (the gateway's identity is another instrument's
// *IDN? reply).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/device.hpp"

namespace kelox::server::lxi {

inline constexpr std::string_view identificationNamespace =
    "http://lxistandard.org/schemas/InstrumentIdentification/2.0";
inline constexpr std::string_view identificationPath = "/lxi/identification";

// One instrument behind the host's address and the ways to reach it: the
// main one (no identity of its own: the document's) or, in a rack, another.
struct Subinstrument {
  std::string name;                             // a friendly name ("supply 1")
  std::optional<Identity> identity;             // empty for the main instrument
  std::uint16_t hislipPort = 0;                 // 0 or 4880: the default port
  std::vector<std::string> hislipSubaddresses;  // "hislip0"
  std::vector<std::uint16_t> socketPorts;       // raw SCPI-style sockets
  std::vector<std::string> vxi11Devices;        // "inst0"
};

// How the servers of one host reach each of its devices, device by device.
struct Channels {
  std::vector<std::uint16_t> socketPorts;  // a raw socket per device, or none
  bool vxi11 = false;                      // inst<i>
  std::uint16_t hislipPort = 0;            // hislip<i> on this port; 0: no HiSLIP
};

// The subinstruments of several devices behind one host (a rack, a
// gateway's instruments): one each, named "<noun> <i>", with its ways in;
// the first has no identity of its own (it is the document's), the others
// theirs, less a serial number that is the first's. None for one device.
std::vector<Subinstrument> subinstrumentsOf(const std::vector<Identity>& identities,
                                            const Channels& channels, std::string_view noun);

struct Description {
  Identity identity;                    // Manufacturer, Model, SerialNumber, FirmwareRevision
  std::string manufacturerDescription;  // the product in words; empty: omitted
  std::string homepageUrl;              // empty: omitted
  std::vector<std::string> driverUrls;
  std::string userDescription;                // the user's name for it ("the supply on bench 3")
  std::string identificationUrl;              // where this document is (identificationUrl())
  std::vector<std::string> resourceNames;     // the VISA names that open it
  std::string hostname;                       // the host's name (mDNS: "name.local")
  std::vector<std::string> addresses;         // IPv4 and IPv6 literals the host serves on
  std::vector<Subinstrument> subinstruments;  // empty: none described
  // The LXI version the device conforms to: empty, and so omitted, unless
  // the device has been found to; the schema's element is optional.
  std::string lxiVersion;
  // An absolute URL that serves the schema, for xsi:schemaLocation; empty: none.
  std::string schemaUrl;
};

// The identification document (UTF-8 XML). Interfaces: one of InterfaceType
// "LXI" per address family served (IPType IPv4, IPv6), each with the host
// name and its addresses; the resource names go with IPv4, except those with
// a bracketed IPv6 host when both are served; a single one without IPType
// when no address is known.
std::string identificationDocument(const Description& d);

// The welcome page (HTML): identity, description, host name, addresses, the
// resource names, and a link to the document.
std::string welcomePage(const Description& d);

// "http://host:port/lxi/identification", a bracketed IPv6 literal, no port
// when it is 80.
std::string identificationUrl(std::string_view host, std::uint16_t port);

// Text made safe inside XML or HTML content and attribute values: & < > " '
// as references; bytes that are not UTF-8, and characters XML 1.0 cannot
// carry at all (control characters other than tab, line feed and carriage
// return, U+FFFE, U+FFFF), as U+FFFD; tab, line feed and carriage return as
// character references, so that they survive attribute value normalisation.
std::string escapeMarkup(std::string_view text);

}  // namespace kelox::server::lxi
