// Listening and datagram sockets on a numeric address, as every server of
// the layer binds them.
#pragma once

#include <string>
#include <vector>

namespace kelox::server {

struct Listener {
  int fd = -1;
  int port = 0;          // the port actually bound
  std::string resource;  // "TCPIP0::<address>::<port>::SOCKET"
};

struct BoundSocket {
  int port = 0;      // the port actually bound
  std::string host;  // how a local client names the address: IPv6 in brackets
  int error = 0;     // errno of a failed bind (EADDRINUSE: another program has it)
};

// Binds a non-blocking socket of this type (SOCK_STREAM: listening, or
// SOCK_DGRAM) to a numeric address: the descriptor, or -1 with a message.
int bindSocket(const std::string& address, int port, int type, BoundSocket* out,
               std::string& error);

// Binds a numeric IPv4 or IPv6 address; fd -1 and a message in `error` on failure.
Listener openListener(const std::string& address, int port, std::string& error);

// Whether the numeric address is a loopback one (127.0.0.0/8, ::1).
bool isLoopback(const std::string& address);

// The addresses a listen address serves on, as a document about the host
// names them: itself, or for a wildcard (0.0.0.0, ::) those of the
// interfaces that are up, of its family (:: serves both), without zones.
std::vector<std::string> servedAddresses(const std::string& listen);

}  // namespace kelox::server
