// GPIB INSTR: the names are understood (viParseRsrc), but this VISA has no
// GPIB interface, so viOpen reports the resource as not found.
#pragma once

#include "transport/transport.hpp"

namespace kelox::visa {

extern const TransportEntry gpibTransport;

}  // namespace kelox::visa
