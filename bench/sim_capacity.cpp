// The simulator's own capacity: queries per second kelox-sim answers across
// 1 and 16 raw clients, beside the minimal loopback responder answering the
// same clients (the physical limit of this machine's loopback); and a rack
// (kelox-sim --count 16) with one client on each supply.
//   bench_sim_capacity SIM_PORT RESPONDER_PORT [seconds per point, default 1]
//                      [RACK_PORTS: the rack's ports, comma-separated]
// Pinning is the caller's (bench/run.sh): the servers on one set of CPUs,
// this program's clients on another.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cpu_pin.hpp"
#include "parallel_rate.hpp"
#include "raw_client.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;

// A measurement query both answer with one line.

std::uint16_t portArg(const char* text) {
  const long port = std::atol(text);
  return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

std::vector<std::uint16_t> portList(const char* text) {
  std::vector<std::uint16_t> ports;
  for (std::string rest = text; !rest.empty();) {
    const auto comma = rest.find(',');
    ports.push_back(portArg(rest.substr(0, comma).c_str()));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return ports;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || portArg(argv[1]) == 0 || portArg(argv[2]) == 0) {
    std::fprintf(stderr, "usage: %s SIM_PORT RESPONDER_PORT [seconds]\n", argv[0]);
    return 2;
  }
  const std::uint16_t sim = portArg(argv[1]), responder = portArg(argv[2]);
  double seconds = argc > 3 ? std::atof(argv[3]) : 1.0;
  if (!(seconds > 0 && seconds <= 10)) seconds = 1.0;
  for (int clients : {1, 16}) {
    const double s =
        aggregateRate(clients, seconds, [&] { return std::make_unique<RawQueryWorker>(sim, 0); });
    const double r = aggregateRate(clients, seconds,
                                   [&] { return std::make_unique<RawQueryWorker>(responder, 0); });
    const std::string who = std::to_string(clients) + (clients == 1 ? " client" : " clients");
    printRow({"kelox-sim, UOUT? from " + who, s > 0 ? rate(s, "queries/s") : "failed",
              "loopback responder, " + who, rate(r, "queries/s"),
              s > 0 && r > 0 ? fixed(s / r, 2) : "", "", ""});
  }
  if (argc > 4) {
    const std::vector<std::uint16_t> rack = portList(argv[4]);
    const int clients = static_cast<int>(rack.size());
    std::size_t next = 0;
    const double s = aggregateRate(clients, seconds, [&] {
      return std::make_unique<RawQueryWorker>(rack.at(next++ % rack.size()), 0);
    });
    const double r = aggregateRate(clients, seconds,
                                   [&] { return std::make_unique<RawQueryWorker>(responder, 0); });
    const std::string who = std::to_string(clients) + " clients";
    printRow({"kelox-sim --count " + std::to_string(clients) + ", UOUT? from " + who +
                  ", one per supply",
              s > 0 ? rate(s, "queries/s") : "failed", "loopback responder, " + who,
              rate(r, "queries/s"), s > 0 && r > 0 ? fixed(s / r, 2) : "", ">= 0.5",
              s > 0 && r > 0 ? verdict(s / r >= 0.5, "the rack's 16 supply threads and 16 clients share " +
                                                       std::to_string(usableCpus().size()) + " cores")
                             : ""});
  }
  return 0;
}
