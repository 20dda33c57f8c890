// The multicast DNS responder (DNS-SD) for the services a process serves:
// a PTR from each service type to each instance, its SRV and TXT, and the
// host's A records, so that a browser or viFindRsrc finds them. It runs on
// the event loop, answers on port 5353 beside any other responder of the
// machine (the port is shared; a query from another port is answered to
// that port, as the protocol's legacy unicast form asks) on every interface
// that can multicast, announces the services at start and withdraws them
// (TTL 0) when it goes.
//
// What is announced is a table of services, each with its own TXT strings,
// so new service types (_lxi._tcp, _http._tcp) are more rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/device.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server::mdns {

struct Service {
  std::string type;      // "_scpi-raw._tcp.local"
  std::string instance;  // the instance label, unique on the network
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings; empty: one empty string, as DNS-SD asks
};

// The TXT strings naming a device: txtvers=1, then its *IDN? fields
// (Manufacturer, Model, SerialNumber, FirmwareVersion).
std::vector<std::string> identityText(const Identity& id);

class Responder {
 public:
  // Binds port 5353 and announces: null with a message in `error` when the
  // port cannot be had or no interface multicasts. `listen` is the servers'
  // listen address: its A record, or every interface's for 0.0.0.0.
  // `hostLabel` names the host record ("kelox-sim-<pid>").
  static std::unique_ptr<Responder> start(EventLoop& loop, const std::string& listen,
                                          std::string hostLabel, std::vector<Service> services,
                                          std::string& error);
  virtual ~Responder() = default;  // says goodbye
};

}  // namespace kelox::server::mdns
