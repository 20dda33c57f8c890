#include "panel/http_guard.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <random>

namespace kelox::tool {

namespace {

bool isWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

bool isLoopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

bool isAddressLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

std::string makeToken() {
  std::random_device random;  // the system's random source
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

bool sameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool hostAllowed(const std::string& host, const std::string& listen, int port) {
  std::string name, portText;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    name = host.substr(1, close - 1);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      portText = host.substr(close + 2);
    }
  } else {
    const size_t colon = host.rfind(':');
    name = host.substr(0, colon);
    if (colon != std::string::npos) portText = host.substr(colon + 1);
  }
  if (portText != std::to_string(port)) return false;
  if (name == "localhost") return isLoopback(listen) || isWildcard(listen);
  if (!isAddressLiteral(name)) return false;
  return name == listen || isWildcard(listen) || (isLoopback(listen) && isLoopback(name));
}

}  // namespace kelox::tool
