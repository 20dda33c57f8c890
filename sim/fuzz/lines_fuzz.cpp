// libFuzzer target: any bytes, as one connection would send them, through the
// line splitter, the control lines and the command interpreter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/line_splitter.hpp"
#include "core/simulator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelox::sim;
  Simulator sim;
  Client client(sim);
  LineSplitter splitter(256);
  for (const ReceivedLine& line :
       splitter.feed(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (line.overlong)
      client.handleOverlongLine();
    else
      client.handleLine(line.text);
    sim.instrument.advance(0.01);
  }
  return 0;
}
