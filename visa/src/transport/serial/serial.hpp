// ASRL INSTR: a serial port through termios in raw mode, opened exclusively.
#pragma once

#include "transport/transport.hpp"

namespace kelox::visa {

extern const TransportEntry serialTransport;

}  // namespace kelox::visa
