// Who may talk to the panel: a page of this panel's own origin (Host header)
// holding the token that was printed with the URL.
#pragma once

#include <string>

namespace kelox::tool {

// 128 random bits as hexadecimal, from the system's random source.
std::string makeToken();
bool sameToken(const std::string& given, const std::string& token);  // constant time

// The Host header must name this server: "localhost" or an address literal
// with our port. A DNS name other than localhost is refused, so a page served
// from elsewhere cannot reach the panel through a rebound name.
bool hostAllowed(const std::string& host, const std::string& listen, int port);

}  // namespace kelox::tool
