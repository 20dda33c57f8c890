// The services the simulator's VXI-11 side runs: one handler per connection.
#pragma once

#include <cstdint>

#include "vxi11/devices.hpp"
#include "vxi11/rpc_server.hpp"

namespace kelox::sim::vxi11 {

HandlerFactory coreChannel(Devices& devices);
HandlerFactory abortChannel(Devices& devices);
// Answers GETPORT for the core channel with corePort, 0 for anything else.
HandlerFactory portMapper(std::uint16_t corePort);

}  // namespace kelox::sim::vxi11
