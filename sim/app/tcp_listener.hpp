// Temporary: the old front ends name the layer's bind helpers here.
#pragma once

#include "server/net/bind.hpp"

namespace kelox::sim {
using server::bindSocket;
using server::BoundSocket;
using server::Listener;
using server::openListener;
}  // namespace kelox::sim
