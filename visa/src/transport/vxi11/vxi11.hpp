// TCPIP INSTR (VXI-11): the names are understood (viParseRsrc); the link
// itself is not built yet, so viOpen reports the resource as not found.
#pragma once

#include "transport/transport.hpp"

namespace kelox::visa {

extern const TransportEntry vxi11Transport;

}  // namespace kelox::visa
