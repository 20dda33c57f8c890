// Who may talk to the panel: a page of this panel's own origin (Host header)
// holding the token that was printed with the URL.
#pragma once

#include <string>
#include <vector>

namespace kelox::tool {

// 128 random bits as hexadecimal, from the system's random source.
std::string makeToken();
bool sameToken(const std::string& given, const std::string& token);  // constant time

bool isLoopback(const std::string& address);  // 127.0.0.0/8, ::1 and localhost
bool isWildcard(const std::string& address);

// The names a Host header may carry, with our port. On loopback: "localhost"
// and loopback address literals, so that a page served from elsewhere cannot
// reach the panel through a rebound DNS name. Elsewhere: the machine's host
// name, its addresses and the listen address. Both: the names the user allows.
struct HostPolicy {
  std::string listen;
  int port = 0;
  std::vector<std::string> allowed;  // --allow-host, and off loopback the defaults

  // Off loopback: the host name and the addresses of this machine's interfaces.
  static std::vector<std::string> machineNames();
};
bool hostAllowed(const std::string& host, const HostPolicy& policy);

// The value of one cookie in a Cookie header, empty when absent.
std::string cookieValue(const std::string& header, const std::string& name);

}  // namespace kelox::tool
