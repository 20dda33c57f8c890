// The VXI-11 link under a TCPIP INSTR session (link.cpp).
#pragma once

#include <memory>

#include "transport/transport.hpp"

namespace kelox::visa {

// Port mapper, core channel, create_link, before the deadline; null with
// *why on failure.
std::unique_ptr<Transport> openVxi11Link(const ResourceName& name, const Deadline& deadline,
                                         OpenFailure* why);

}  // namespace kelox::visa
