// ASRL INSTR: a serial port through termios in raw mode, opened exclusively.
#pragma once

#include <string>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// What a serial name says beyond its number: "/dev/..." as written, empty
// for ASRL<n>.
struct SerialAddress final : TransportAddress {
  std::string devicePath;
};

extern const TransportEntry serialTransport;

}  // namespace kelox::visa
