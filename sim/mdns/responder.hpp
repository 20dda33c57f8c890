// kelox-sim --mdns: a multicast DNS responder for the services the simulator
// serves (DNS-SD: a PTR from the service type to each instance, its SRV and
// TXT, and the host's A records), so that a browser or viFindRsrc finds them.
// It answers on port 5353 beside any other responder of the machine (the
// port is shared), announces the services at start and withdraws them at
// exit.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kelox::sim::mdns {

struct Service {
  std::string type;      // "_scpi-raw._tcp.local"
  std::string instance;  // the instance label, unique on the network
  std::uint16_t port = 0;
};

class Responder {
 public:
  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Binds and announces, then answers on a thread of its own until stopFd
  // becomes readable (then says goodbye). listen is the simulator's listen
  // address: its A record, or every interface's for 0.0.0.0. False, with
  // error set, when port 5353 cannot be had.
  bool start(const std::string& listen, std::vector<Service> services, int stopFd,
             std::string& error);
  void join();

 private:
  std::thread thread_;
};

// The instance label of supply i (0-based) of this process.
std::string instanceName(int supply);

}  // namespace kelox::sim::mdns
