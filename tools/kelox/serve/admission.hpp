// Which client addresses `kelox serve` admits: loopback always, and off
// loopback the networks --allow names (ADDR/PREFIX, IPv4 or IPv6; an address
// alone is one host). An IPv4 client on an IPv6 socket (::ffff:a.b.c.d) is
// matched as the IPv4 address it is.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelox::tool::serve {

struct Network {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
  int prefix = 0;
  std::string text;  // as the user wrote it
};

// Throws UsageError naming the text when it is no ADDR[/PREFIX].
Network parseNetwork(const std::string& text);

class AdmissionList {
 public:
  explicit AdmissionList(std::vector<Network> networks = {}) : networks_(std::move(networks)) {}
  // Whether a client from this address may connect.
  bool admits(const sockaddr* address) const;
  const std::vector<Network>& networks() const { return networks_; }

 private:
  std::vector<Network> networks_;
};

// Whether a numeric address (the --listen one) is a loopback address.
bool isLoopback(const std::string& numericAddress);

}  // namespace kelox::tool::serve
