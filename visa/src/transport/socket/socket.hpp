// TCPIP SOCKET: raw TCP to host::port.
#pragma once

#include <string>

#include "transport/transport.hpp"

namespace kelox::visa {

extern const TransportEntry socketTransport;

// A blocking TCP connection with TCP_NODELAY, made before the deadline: the
// descriptor, or -1 with the status and reason in *why. Shared by the
// transports over TCP (SOCKET, VXI-11).
int connectTcp(const std::string& host, ViUInt16 port, bool ipv6Literal, const Deadline& deadline,
               OpenFailure* why);
// A raw TCP stream as a SOCKET session has it, for interfaces that run over
// one (a GPIB adapter on the network).
std::unique_ptr<Transport> openTcpStream(const std::string& host, ViUInt16 port,
                                         const Deadline& deadline, OpenFailure* why);
// The numeric address of a connected socket's peer.
std::string numericAddress(int fd);

}  // namespace kelox::visa
