#include "transport/usbtmc/usbtmc.hpp"

#include <cstdio>
#include <string>

#include "transport/resource_name.hpp"

namespace kelox::visa {
namespace {

// A 16-bit id: hex with 0x (0x0AAD) or decimal (2733).
bool parseId(std::string_view text, unsigned* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 6) return false;
    unsigned v = 0;
    for (char c : text.substr(2)) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    *value = v;
    return true;
  }
  return grammar::parseNumber(text, 0xFFFF, value);
}

std::string hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFF);
  return text;
}

// USB[board]::manufacturer id::model code::serial number[::interface number][::INSTR]
// (RAW, the other USB class, is not served).
NameMatch parseUsb(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  unsigned board = 0;
  if (!grammar::parseBoard(boardText, &board)) return NameMatch::invalid;
  std::size_t n = parts.count;
  if (n > 1 && grammar::equalsNoCase(parts.back(), "INSTR")) --n;
  if (n < 4 || n > 5) return NameMatch::invalid;
  auto a = std::make_shared<UsbtmcAddress>();
  if (!parseId(parts[1], &a->vendorId) || !parseId(parts[2], &a->productId))
    return NameMatch::invalid;
  // A colon would run into the "::" that follows it: such a name would not
  // read back as itself.
  if (parts[3].find(':') != std::string_view::npos) return NameMatch::invalid;
  a->serial.assign(parts[3]);
  if (n == 5) {
    unsigned ifnum = 0;
    if (!grammar::parseNumber(parts[4], 255, &ifnum)) return NameMatch::invalid;
    a->interface = static_cast<int>(ifnum);
  }
  r->intfType = VI_INTF_USB;
  r->board = static_cast<ViUInt16>(board);
  r->rsrcClass = "INSTR";
  r->canonical = "USB" + std::to_string(board) + "::" + hex4(a->vendorId) + "::" +
                 hex4(a->productId) + "::" + a->serial + "::" +
                 (a->interface >= 0 ? std::to_string(a->interface) + "::" : std::string()) +
                 "INSTR";
  r->address = std::move(a);
  return NameMatch::matched;
}

// Every interface the kernel's usbtmc driver has bound; the lowest of its
// device without the interface number, as users write it.
void discoverUsb(std::vector<std::string>* names) {
  for (const usbtmc::Present& p : usbtmc::presentInterfaces()) {
    // No name can reach a device without a serial number, or with a colon in it.
    if (p.serial.empty() || p.serial.find(':') != std::string::npos) continue;
    names->push_back("USB0::" + hex4(p.vendorId) + "::" + hex4(p.productId) + "::" + p.serial +
                     "::" + (p.lowest ? std::string() : std::to_string(p.interface) + "::") +
                     "INSTR");
  }
}

constexpr TransportAttribute usbAttributes[] = {
    {VI_ATTR_MANF_ID, AttrType::u16, false},
    {VI_ATTR_MODEL_CODE, AttrType::u16, false},
    {VI_ATTR_USB_SERIAL_NUM, AttrType::text, false},
    {VI_ATTR_USB_INTFC_NUM, AttrType::u16, false},
    {VI_ATTR_USB_PROTOCOL, AttrType::u16, false},
    {VI_ATTR_MANF_NAME, AttrType::text, false},
    {VI_ATTR_MODEL_NAME, AttrType::text, false},
    {VI_ATTR_4882_COMPLIANT, AttrType::boolean, false},
};

}  // namespace

const TransportEntry usbtmcTransport = {
    .name = "USB INSTR",
    .prefix = "USB",
    .instanceName = "USBTMC",
    .parse = parseUsb,
    .open = usbtmc::openDevice,
    // END (EOM) ends a read; no termination character by default.
    .defaults = {},
    .attributes = usbAttributes,
    .discover = discoverUsb,
};

}  // namespace kelox::visa
