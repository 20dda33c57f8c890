// The one list of transports. A new interface is a folder under transport/
// whose header declares its entry, and one line here.
#include "transport/registry.hpp"

#include "transport/gpib/gpib.hpp"
#include "transport/serial/serial.hpp"
#include "transport/socket/socket.hpp"
#include "transport/vxi11/vxi11.hpp"

namespace kelox::visa {
namespace {

// TCPIP SOCKET before TCPIP INSTR: both start with TCPIP, and the socket
// grammar claims only names ending in ::SOCKET.
// Addresses only: the list is constant from the start, whatever the order in
// which the library's files are initialised.
const TransportEntry* const entries[] = {
    &socketTransport,
    &vxi11Transport,
    &serialTransport,
    &gpibTransport,
};

}  // namespace

std::span<const TransportEntry* const> transports() { return entries; }

}  // namespace kelox::visa
