// The C++ clients of the interleaved VXI-11 comparison (vxi11_compare.py):
// the driver and two raw RPC clients, each on a link of its own, driven
// from standard input so that one process keeps its sessions open for every
// round. A line "<client> <operation> <count>" (client: driver, raw, raw2;
// operation: get, set) runs count calls and prints the seconds they took,
// or "fail".
//   get: kelox_measOutVolt, state checking off  /  device_write "UOUT?\n",
//        device_read
//   set: kelox_SetVoltageValue, state checking on  /  device_write of the
//        set line, device_write "*ESR?\n", device_read
// Usage: bench_vxi11_clients <resource> <portmapper-port>
#include <kelox_32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "vxi11_raw_link.hpp"

namespace {

using kelox::bench::RawLink;

bool rawGet(RawLink& l) { return l.write("UOUT?\n") && l.read(); }
bool rawSet(RawLink& l) { return l.write("USET 12.500000\n") && l.write("*ESR?\n") && l.read(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <resource> <portmapper-port>\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  ViSession vi = VI_NULL;
  RawLink raw, raw2;
  if (kelox_init(argv[1], VI_FALSE, VI_FALSE, &vi) < VI_SUCCESS || !raw.open(port) ||
      !raw2.open(port)) {
    std::fprintf(stderr, "bench_vxi11_clients: could not open the sessions\n");
    return 1;
  }
  ViReal64 volts = 0;
  std::string client, operation;
  long count = 0;
  while (std::cin >> client >> operation >> count) {
    const bool get = operation == "get";
    RawLink* link = client == "raw" ? &raw : client == "raw2" ? &raw2 : nullptr;
    if (link == nullptr && client != "driver") {
      std::printf("fail\n");
      std::fflush(stdout);
      continue;
    }
    if (link == nullptr) kelox_errorCheckState(vi, get ? VI_FALSE : VI_TRUE);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count && ok; ++i) {
      if (link != nullptr) {
        ok = get ? rawGet(*link) : rawSet(*link);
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
  kelox_close(vi);
  return 0;
}
