// Bytes from a client of the simulator: cut into lines (whole and in pieces,
// which must give the same lines), run through a connection's interpreter
// with the simulated clock moving between lines. Every reply is one line, and
// afterwards the instrument still answers "*IDN?".
// Input: a piece-size byte, a clock-step byte, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/identity.hpp"
#include "core/line_splitter.hpp"
#include "core/simulator.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Small enough that the fuzzer reaches overlong lines within its input size.
constexpr std::size_t lineCap = 256;

void checkReply(const kelox::sim::Outcome& outcome) {
  const std::string& reply = outcome.reply;
  if (!reply.empty()) require(reply.find('\n') == reply.size() - 1);
  require(outcome.delayMs >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const double clockStep = data[1] * 0.01;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  kelox::sim::LineSplitter whole(lineCap);
  const std::vector<kelox::sim::ReceivedLine> lines = whole.feed(stream);
  kelox::sim::LineSplitter pieces(lineCap);
  std::vector<kelox::sim::ReceivedLine> again;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    for (auto& line : pieces.feed(stream.substr(at, piece))) again.push_back(std::move(line));
  }
  require(again.size() == lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    require(again[i].text == lines[i].text && again[i].overlong == lines[i].overlong);
    require(lines[i].text.size() <= lineCap);
  }

  kelox::sim::Simulator sim;
  auto client = std::make_unique<kelox::sim::Client>(sim);
  for (const auto& line : lines) {
    const kelox::sim::Outcome outcome =
        line.overlong ? client->handleOverlongLine() : client->handleLine(line.text);
    checkReply(outcome);
    if (outcome.drop) client = std::make_unique<kelox::sim::Client>(sim);  // the next connection
    sim.instrument.advance(clockStep);
  }

  sim.faults = {};
  kelox::sim::Client fresh(sim);
  const std::string idn = fresh.reply("*IDN?");
  require(idn.find(kelox::sim::manufacturer) != std::string::npos && idn.back() == '\n');
  return 0;
}
