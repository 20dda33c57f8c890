#include "usbtmc/serve.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "usbtmc/function.hpp"

namespace kelox::sim::usbtmc {

int serve(const Options& o, Rack& rack, Log& log, int stopFd) {
  std::vector<std::unique_ptr<Function>> functions;
  for (int i = 0; i < rack.size(); ++i) {
    const std::string dir = o.count == 1 ? o.usbtmcDir : o.usbtmcDir + "/" + std::to_string(i);
    const std::string name = o.count == 1 ? "" : std::to_string(i) + ".";
    functions.push_back(std::make_unique<Function>(dir, name, rack[i], o, log));
    std::string error;
    if (!functions.back()->open(error)) {
      std::fprintf(stderr, "kelox-sim: %s\n", error.c_str());
      return 1;
    }
  }
  // The functions are the gadget's interfaces 0 .. N-1, in order.
  for (int i = 0; i < rack.size(); ++i) {
    std::printf("USB0::0x%04X::0x%04X::%s::", o.usbVendor, o.usbProduct, o.usbSerial.c_str());
    if (o.count > 1) std::printf("%d::", i);
    std::printf("INSTR\n");
  }
  std::fflush(stdout);
  for (auto& f : functions) f->start();
  pollfd p{stopFd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  for (auto& f : functions) f->stop();
  return 0;
}

}  // namespace kelox::sim::usbtmc
