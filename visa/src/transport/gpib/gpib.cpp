#include "transport/gpib/gpib.hpp"

#include <string>

#include "transport/resource_name.hpp"

namespace kelox::visa {
namespace {

// GPIB[board]::pad[::sad][::INSTR]
NameMatch parseGpib(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  unsigned board = 0;
  if (!grammar::parseBoard(boardText, &board)) return NameMatch::invalid;
  std::size_t n = parts.count;
  if (n > 1 && grammar::equalsNoCase(parts.back(), "INSTR")) --n;
  if (n < 2 || n > 3) return NameMatch::invalid;
  unsigned pad = 0, sad = VI_NO_SEC_ADDR;
  if (!grammar::parseNumber(parts[1], 30, &pad)) return NameMatch::invalid;
  if (n == 3 && !grammar::parseNumber(parts[2], 30, &sad)) return NameMatch::invalid;
  auto a = std::make_shared<GpibAddress>();
  a->primary = static_cast<ViUInt16>(pad);
  a->secondary = static_cast<ViUInt16>(sad);
  r->address = std::move(a);
  r->intfType = VI_INTF_GPIB;
  r->board = static_cast<ViUInt16>(board);
  r->rsrcClass = "INSTR";
  r->canonical = "GPIB" + std::to_string(board) + "::" + std::to_string(pad) +
                 (n == 3 ? "::" + std::to_string(sad) : std::string()) + "::INSTR";
  return NameMatch::matched;
}

}  // namespace

const TransportEntry gpibTransport = {
    .name = "GPIB INSTR",
    .prefix = "GPIB",
    .instanceName = "GPIB",
    .parse = parseGpib,
    .open = nullptr,  // no GPIB interface in this VISA
    .defaults = {},
    .attributes = {},
    .discover = nullptr,
};

}  // namespace kelox::visa
