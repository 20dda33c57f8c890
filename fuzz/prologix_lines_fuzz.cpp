// The bytes a host sends a Prologix adapter (what the simulator's emulated
// adapter splits into commands and data): first byte, where the stream is
// split into data for a round trip; then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prologix/prologix_codec.hpp"

namespace {

using kelox::prologix::LineReader;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Any stream: each line is shorter than the stream and holds no unescaped ending.
  LineReader reader;
  LineReader::Line line;
  std::size_t lines = 0;
  for (char c : bytes) {
    if (reader.feed(c, &line)) {
      ++lines;
      require(line.bytes.size() <= bytes.size());
    }
  }
  require(lines <= bytes.size());

  // Any bytes as data, escaped and ended, come back as one data line, unchanged.
  const std::string_view payload = bytes.substr(0, std::min<std::size_t>(data[0], bytes.size()));
  std::string wire;
  kelox::prologix::appendEscaped(payload, &wire);
  wire.push_back('\n');
  LineReader fresh;
  std::size_t got = 0;
  for (char c : wire) {
    if (fresh.feed(c, &line)) {
      ++got;
      require(!line.command);
      require(line.bytes == payload);
    }
  }
  require(got == (payload.empty() ? 0u : 1u));
  require(!fresh.partial());
  return 0;
}
