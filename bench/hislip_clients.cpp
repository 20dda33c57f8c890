// The C++ clients of the interleaved HiSLIP comparison (hislip_compare.py),
// driven from standard input so that one process keeps its sessions open
// for every round: the driver on each resource given, and two raw HiSLIP
// sessions to the first one's port. A line "<client> <operation> <count>"
// (client: the resource's index 0, 1, ... or raw, raw2; operation: get,
// set) runs count calls and prints the seconds they took, or "fail".
//   get: kelox_measOutVolt, state checking off  /  DataEnd "UOUT?\n", its response
//   set: kelox_SetVoltageValue, state checking on  /  DataEnd of the set
//        line, DataEnd "*ESR?\n", its response (the driver's default over
//        every interface sends both lines in one message)
// Usage: bench_hislip_clients <hislip-resource> [<other resource> ...]
#include <kelox_32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "hislip_raw_session.hpp"

namespace {

using kelox::bench::RawHislipSession;

bool rawGet(RawHislipSession& s) { return s.write("UOUT?\n") && s.read(); }
bool rawSet(RawHislipSession& s) {
  return s.write("USET 12.500000\n") && s.write("*ESR?\n") && s.read();
}

std::uint16_t portOf(const std::string& resource) {
  const auto comma = resource.find(',');
  return comma == std::string::npos ? 4880 : static_cast<std::uint16_t>(std::atoi(resource.c_str() + comma + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <hislip-resource> [<other resource> ...]\n", argv[0]);
    return 2;
  }
  std::vector<ViSession> drivers;
  for (int i = 1; i < argc; ++i) {
    ViSession vi = VI_NULL;
    if (kelox_init(argv[i], VI_FALSE, VI_FALSE, &vi) < VI_SUCCESS) {
      std::fprintf(stderr, "bench_hislip_clients: could not open %s\n", argv[i]);
      return 1;
    }
    drivers.push_back(vi);
  }
  RawHislipSession raw, raw2;
  if (!raw.open(portOf(argv[1])) || !raw2.open(portOf(argv[1]))) {
    std::fprintf(stderr, "bench_hislip_clients: could not open the raw sessions\n");
    return 1;
  }
  ViReal64 volts = 0;
  std::string client, operation;
  long count = 0;
  while (std::cin >> client >> operation >> count) {
    const bool get = operation == "get";
    RawHislipSession* session = client == "raw" ? &raw : client == "raw2" ? &raw2 : nullptr;
    ViSession vi = VI_NULL;
    if (session == nullptr) {
      const std::size_t index = static_cast<std::size_t>(std::atoi(client.c_str()));
      if (index >= drivers.size()) {
        std::printf("fail\n");
        std::fflush(stdout);
        continue;
      }
      vi = drivers[index];
      kelox_errorCheckState(vi, get ? VI_FALSE : VI_TRUE);
    }
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count && ok; ++i) {
      if (session != nullptr) {
        ok = get ? rawGet(*session) : rawSet(*session);
      } else {
        ok = (get ? kelox_measOutVolt(vi, &volts) : kelox_SetVoltageValue(vi, 12.5)) == VI_SUCCESS;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok) {
      std::printf("%.9f\n", seconds);
    } else {
      std::printf("fail\n");
    }
    std::fflush(stdout);
  }
  for (ViSession vi : drivers) kelox_close(vi);
  return 0;
}
