// TCPIP INSTR over HiSLIP: two TCP connections to one port (4880 unless the
// name gives another), the sync channel for messages and the async channel
// for locks, status, clear and service requests. The folder: the name
// grammar and the entry (hislip.cpp), the link (link.cpp); the message codec
// is protocols/hislip/hislip_codec.hpp, shared with the simulator's server.
#pragma once

#include <cstdint>
#include <string>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// What a HiSLIP name says: the credential entry (empty: none), the host, the
// sub-address ("hislip0") and the port.
struct HislipAddress final : TransportAddress {
  std::string credential;
  TcpipHost host;
  std::string subAddress;
  std::uint16_t port = 0;
};

// Whether a LAN device name is HiSLIP's ("hislip..." in any case): VXI-11's
// grammar leaves these names to HiSLIP's.
bool isHislipDeviceName(std::string_view device);

extern const TransportEntry hislipTransport;

// Both channels' handshake before the deadline; null with *why on failure.
std::unique_ptr<Transport> openHislipLink(const ResourceName& name, const Deadline& deadline,
                                          OpenFailure* why);

}  // namespace kelox::visa
