// The registered transports, in the order their grammars are tried.
#pragma once

#include <span>

#include "transport/transport.hpp"

namespace kelox::visa {

std::span<const TransportEntry* const> transports();

}  // namespace kelox::visa
