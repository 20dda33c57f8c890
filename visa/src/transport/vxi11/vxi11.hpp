// TCPIP INSTR (VXI-11): ONC RPC to the device's core channel, found through
// its port mapper. The folder: the name grammar and the entry (vxi11.cpp),
// the link (link.cpp), the RPC client (rpc_client.cpp) and the RPC/XDR codec
// (protocols/rpc/rpc_codec.hpp, header-only, shared with the simulator's server).
#pragma once

#include <string>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// What a VXI-11 name says: the host and the device name ("inst0" by default).
struct Vxi11Address final : TransportAddress {
  TcpipHost host;
  std::string device;
};

extern const TransportEntry vxi11Transport;

}  // namespace kelox::visa
