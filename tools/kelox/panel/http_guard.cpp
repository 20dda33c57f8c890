#include "panel/http_guard.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <random>
#include <strings.h>
#include <unistd.h>

namespace kelox::tool {

namespace {

// An address literal in one spelling (IPv6 compressed, lower case); empty for a name.
std::string canonicalAddress(const std::string& text) {
  unsigned char buffer[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return inet_ntop(AF_INET, buffer, out, sizeof out);
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return inet_ntop(AF_INET6, buffer, out, sizeof out);
  return "";
}

bool sameName(const std::string& a, const std::string& b) {
  const std::string ca = canonicalAddress(a), cb = canonicalAddress(b);
  if (!ca.empty() || !cb.empty()) return ca == cb;
  return strcasecmp(a.c_str(), b.c_str()) == 0;  // DNS names are case-insensitive
}

}  // namespace

bool isWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

bool isLoopback(const std::string& address) {
  if (strcasecmp(address.c_str(), "localhost") == 0) return true;
  const std::string canonical = canonicalAddress(address);
  return canonical == "::1" || canonical.rfind("127.", 0) == 0;
}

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

std::vector<std::string> HostPolicy::machineNames() {
  std::vector<std::string> names;
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) == 0 && *host) names.push_back(host);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
      char address[NI_MAXHOST];
      const socklen_t length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (getnameinfo(i->ifa_addr, length, address, sizeof address, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      std::string text = address;
      if (text.find('%') != std::string::npos) continue;  // link-local with a zone: no Host header names it
      names.push_back(text);
    }
    freeifaddrs(list);
  }
  return names;
}

bool hostAllowed(const std::string& host, const HostPolicy& policy) {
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
  if (portText != std::to_string(policy.port) || name.empty()) return false;
  for (const std::string& allowed : policy.allowed)
    if (sameName(name, allowed)) return true;
  const std::string& listen = policy.listen;
  if (name == "localhost") return isLoopback(listen) || isWildcard(listen);
  if (canonicalAddress(name).empty()) return false;
  return sameName(name, listen) || (isLoopback(listen) && isLoopback(name));
}

std::string cookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    const size_t end = std::min(header.find(';', at), header.size());
    std::string pair = header.substr(at, end - at);
    const size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? "" : pair.substr(first);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
      return pair.substr(equals + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace kelox::tool
