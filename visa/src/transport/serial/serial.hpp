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

// A serial device opened as an ASRL session opens it (checked, exclusive,
// raw, 9600 8N1): for interfaces that run over a serial port (a GPIB adapter).
// A port another open holds is waited for until the deadline, then
// VI_ERROR_RSRC_BUSY with the holder in the reason.
std::unique_ptr<Transport> openSerialDevice(const std::string& path, const Deadline& deadline,
                                            OpenFailure* why);

}  // namespace kelox::visa
