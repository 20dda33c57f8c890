// TCPIP SOCKET: raw TCP to host::port.
#pragma once

#include "transport/transport.hpp"

namespace kelox::visa {

extern const TransportEntry socketTransport;

}  // namespace kelox::visa
