// GPIB INSTR: the names are understood (viParseRsrc), but this VISA has no
// GPIB interface, so viOpen reports the resource as not found.
#pragma once

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// A GPIB name's addresses on its board.
struct GpibAddress final : TransportAddress {
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
};

extern const TransportEntry gpibTransport;

}  // namespace kelox::visa
