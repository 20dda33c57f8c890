#include "transport/gpib/gpib.hpp"

#include <string>

#include "transport/gpib/boards.hpp"
#include "transport/resource_name.hpp"

namespace kelox::visa {
namespace gpib {

GpibSession::GpibSession(const GpibAddress& a) : address_(a) {
  silence_ = "no device answers at GPIB address " + std::to_string(a.primary);
  if (a.secondary != VI_NO_SEC_ADDR) silence_ += ", secondary " + std::to_string(a.secondary);
}

ViStatus GpibSession::getAttribute(ViAttr attr, AttrValue* value) const {
  switch (attr) {
    case VI_ATTR_GPIB_PRIMARY_ADDR: value->number = address_.primary; return VI_SUCCESS;
    case VI_ATTR_GPIB_SECONDARY_ADDR: value->number = address_.secondary; return VI_SUCCESS;
    case VI_ATTR_GPIB_REN_STATE:
      value->number = static_cast<ViUInt16>(renState_);  // ViInt16 in a 16-bit slot
      return VI_SUCCESS;
    case VI_ATTR_GPIB_READDR_EN: value->number = readdressEnabled_ ? VI_TRUE : VI_FALSE; return VI_SUCCESS;
    case VI_ATTR_GPIB_UNADDR_EN: value->number = unaddressEnabled_ ? VI_TRUE : VI_FALSE; return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus GpibSession::setAttribute(ViAttr attr, ViAttrState value) {
  switch (attr) {
    case VI_ATTR_GPIB_READDR_EN: readdressEnabled_ = value != 0; return VI_SUCCESS;
    case VI_ATTR_GPIB_UNADDR_EN: unaddressEnabled_ = value != 0; return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

bool renModeRemote(ViUInt16 mode) {
  return mode == VI_GPIB_REN_ASSERT || mode == VI_GPIB_REN_ASSERT_ADDRESS ||
         mode == VI_GPIB_REN_ASSERT_LLO || mode == VI_GPIB_REN_ASSERT_ADDRESS_LLO;
}

ViInt16 renStateAfter(ViUInt16 mode) {
  return mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL ? VI_STATE_UNASSERTED
                                                                           : VI_STATE_ASSERTED;
}

}  // namespace gpib

namespace {

// The secondary address as VISA writes it: 0-30, or 96-126.
bool parseSecondary(std::string_view text, unsigned* sad) {
  if (!grammar::parseNumber(text, 126, sad)) return false;
  if (*sad >= 96) *sad -= 96;
  return *sad <= 30;
}

// GPIB[board]::pad[::sad][::INSTR], GPIB[board]::INTFC
NameMatch parseGpib(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  unsigned board = 0;
  if (!grammar::parseBoard(boardText, &board) || board > 0xFFFF) return NameMatch::invalid;
  auto a = std::make_shared<GpibAddress>();
  r->intfType = VI_INTF_GPIB;
  r->board = static_cast<ViUInt16>(board);
  const std::string prefix = "GPIB" + std::to_string(board) + "::";
  if (parts.count == 2 && grammar::equalsNoCase(parts[1], "INTFC")) {
    a->board = true;
    r->rsrcClass = "INTFC";
    r->canonical = prefix + "INTFC";
    r->address = std::move(a);
    return NameMatch::matched;
  }
  std::size_t n = parts.count;
  if (n > 1 && grammar::equalsNoCase(parts.back(), "INSTR")) --n;
  if (n < 2 || n > 3) return NameMatch::invalid;
  unsigned pad = 0, sad = VI_NO_SEC_ADDR;
  if (!grammar::parseNumber(parts[1], 30, &pad)) return NameMatch::invalid;
  if (n == 3 && !parseSecondary(parts[2], &sad)) return NameMatch::invalid;
  a->primary = static_cast<ViUInt16>(pad);
  a->secondary = static_cast<ViUInt16>(sad);
  r->address = std::move(a);
  r->rsrcClass = "INSTR";
  r->canonical = prefix + std::to_string(pad) + (n == 3 ? "::" + std::to_string(sad) : std::string()) +
                 "::INSTR";
  return NameMatch::matched;
}

std::unique_ptr<Transport> openGpib(const ResourceName& name, const Deadline& deadline,
                                    OpenFailure* why) {
  const gpib::BoardTable table = gpib::currentBoards();
  if (!table.error.empty()) {
    why->status = VI_ERROR_INV_SETUP;
    why->reason = keepReason(table.error);
    return nullptr;
  }
  const gpib::Board board = gpib::boardOf(table, name.board);
  const auto& address = name.addressAs<GpibAddress>();
  if (board.kind == gpib::BoardKind::linuxGpib) {
    return gpib::openLinuxGpib(name.board, board, address, deadline, why);
  }
  return gpib::openPrologix(name.board, board, address, deadline, why);
}

// The instruments of every declared board that answers, and of linux-gpib's
// boards when its library is there.
void discoverGpib(std::vector<std::string>* names) {
  const gpib::BoardTable table = gpib::currentBoards();
  if (!table.error.empty()) return;
  for (const auto& [number, board] : table.declared) {
    if (board.kind == gpib::BoardKind::linuxGpib) {
      gpib::discoverLinuxGpib(number, board, names);
    } else {
      gpib::discoverPrologix(number, board, names);
    }
  }
  if (table.declared.empty()) gpib::discoverLinuxGpib(0, gpib::boardOf(table, 0), names);
}

constexpr TransportAttribute gpibAttributes[] = {
    {VI_ATTR_GPIB_PRIMARY_ADDR, AttrType::u16, false},
    {VI_ATTR_GPIB_SECONDARY_ADDR, AttrType::u16, false},
    {VI_ATTR_GPIB_REN_STATE, AttrType::u16, false},
    {VI_ATTR_GPIB_READDR_EN, AttrType::boolean, true},
    {VI_ATTR_GPIB_UNADDR_EN, AttrType::boolean, true},
};

}  // namespace

const TransportEntry gpibTransport = {
    .name = "GPIB INSTR",
    .prefix = "GPIB",
    .instanceName = "GPIB",
    .parse = parseGpib,
    .open = openGpib,
    // The standard defaults: EOI ends a read, no termination character.
    .defaults = {},
    .attributes = gpibAttributes,
    .discover = discoverGpib,
};

}  // namespace kelox::visa
