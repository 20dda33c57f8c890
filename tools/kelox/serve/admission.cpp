#include "serve/admission.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "errors.hpp"

namespace kelox::tool::serve {

namespace {

// The address of a sockaddr as a Network of one host, IPv4 for a mapped one.
bool hostOf(const sockaddr* sa, Network& out) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(out.address.data(), &in->sin_addr, 4);
    out.v6 = false;
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      std::memcpy(out.address.data(), in6->sin6_addr.s6_addr + 12, 4);
      out.v6 = false;
    } else {
      std::memcpy(out.address.data(), in6->sin6_addr.s6_addr, 16);
      out.v6 = true;
    }
    return true;
  }
  return false;
}

bool within(const Network& host, const Network& net) {
  if (host.v6 != net.v6) return false;
  const int whole = net.prefix / 8, bits = net.prefix % 8;
  if (std::memcmp(host.address.data(), net.address.data(), whole) != 0) return false;
  if (bits == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
  return (host.address[whole] & mask) == (net.address[whole] & mask);
}

bool loopbackHost(const Network& host) {
  if (!host.v6) return host.address[0] == 127;
  static const std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return host.address == one;
}

}  // namespace

Network parseNetwork(const std::string& text) {
  const auto bad = [&](const std::string& why) {
    return UsageError("--allow " + text + ": " + why +
                      " (expected ADDR/PREFIX, e.g. 192.168.1.0/24)");
  };
  Network n;
  n.text = text;
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  if (inet_pton(AF_INET, address.c_str(), n.address.data()) == 1) {
    n.v6 = false;
  } else if (inet_pton(AF_INET6, address.c_str(), n.address.data()) == 1) {
    n.v6 = true;
  } else {
    throw bad("not a numeric IPv4 or IPv6 address");
  }
  const int most = n.v6 ? 128 : 32;
  n.prefix = most;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.prefix);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        n.prefix < 0 || n.prefix > most)
      throw bad("the prefix must be 0 to " + std::to_string(most));
  }
  // Host bits after the prefix say nothing: 192.168.1.7/24 is 192.168.1.0/24.
  for (int bit = n.prefix; bit < most; ++bit)
    n.address[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  return n;
}

bool AdmissionList::admits(const sockaddr* address) const {
  Network host;
  if (!hostOf(address, host)) return false;
  if (loopbackHost(host)) return true;
  for (const Network& net : networks_)
    if (within(host, net)) return true;
  return false;
}

bool isLoopback(const std::string& numericAddress) {
  sockaddr_storage address{};
  if (inet_pton(AF_INET, numericAddress.c_str(),
                &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1) {
    address.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, numericAddress.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1) {
    address.ss_family = AF_INET6;
  } else {
    return false;
  }
  Network host;
  return hostOf(reinterpret_cast<const sockaddr*>(&address), host) && loopbackHost(host);
}

}  // namespace kelox::tool::serve
