// The simulator logs through the server layer's log (server/log.hpp).
#pragma once

#include "server/log.hpp"

namespace kelox::sim {
using server::Log;
using server::printable;
}  // namespace kelox::sim
