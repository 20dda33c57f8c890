// kelox list: the resources the VISA finds, and with --details the
// instruments behind them: each one once, with all its names and who it
// says it is, from its multicast DNS announcement (this VISA's
// KELOX_ATTR_FIND_* of the find list) or, where that lacks the identity, its
// LXI identification document (GET /lxi/identification on its announced
// web port, within one second and 64 KiB). Every text an instrument sent is
// made safe before it is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::tool {

struct Context;

// One resource viFindRsrc listed, with what discovery learned of it.
struct FoundName {
  std::string name;
  std::string instrument;  // same text: same instrument; empty: only the name is known
  std::string hostname, address;
  std::uint16_t webPort = 0;
  std::string manufacturer, model, serial, firmware;
};

// The names of the "?*INSTR" and "?*SOCKET" searches, each once; their
// details read only when asked (another VISA has none to give).
std::vector<FoundName> findResources(bool aliases, bool details);

// One instrument: its names in the order found, its identity.
struct Instrument {
  std::vector<std::string> names;
  std::string hostname, address;
  std::uint16_t webPort = 0;
  std::string manufacturer, model, serial, firmware;
  bool fromDocument = false;  // some of the identity came from the identification document
};

// Names of one instrument together, in the order of each one's first name;
// the first value of each identity field among them.
std::vector<Instrument> groupInstruments(const std::vector<FoundName>& found);

// The identity in an LXI identification document (any version's namespace:
// the root LXIDevice's Manufacturer, Model, SerialNumber, FirmwareRevision).
// False for anything else; no DTD, entity or external reference is taken.
bool readIdentification(std::string_view xml, Instrument* out);

// GETs each document that an instrument without a whole identity announces,
// all at once, until the deadline; fills in the fields still empty.
void completeFromDocuments(std::vector<Instrument>& instruments,
                           std::chrono::steady_clock::time_point deadline);

// Text as a terminal may show it: control characters (C0, DEL, C1), bytes
// that are not UTF-8 and the bidirectional overrides as \xNN or \uNNNN,
// a backslash as "\\".
std::string terminalSafe(std::string_view text);

int listInstrumentDetails(const Context& ctx, bool aliases);

}  // namespace kelox::tool
