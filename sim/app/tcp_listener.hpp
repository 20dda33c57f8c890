// The listening TCP socket.
#pragma once

#include <string>

namespace kelox::sim {

struct Listener {
  int fd = -1;
  int port = 0;          // the port actually bound
  std::string resource;  // "TCPIP0::<address>::<port>::SOCKET"
};

// Binds a numeric IPv4 or IPv6 address; fd -1 and a message in `error` on failure.
Listener openListener(const std::string& address, int port, std::string& error);

}  // namespace kelox::sim
