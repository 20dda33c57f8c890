// A recording file as the tools and the replay read it. First byte: the
// line cap in 16-byte steps (at least 16); then the file. The reader never
// keeps a line over the cap, numbers its records and problems in file order,
// and reads under a smaller cap only what it reads under the larger one; the
// replay's script has one line per step and points at recorded exchanges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "recording/recording_reader.hpp"
#include "replay/script.hpp"

namespace {

namespace rec = kelox::recording;

void require(bool condition) {
  if (!condition) std::abort();
}

rec::Recording readAll(const std::string& text, std::size_t cap) {
  std::istringstream in(text);
  return rec::read(in, cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cap = 16 * (static_cast<std::size_t>(data[0]) + 1);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';

  const rec::Recording small = readAll(text, cap), large = readAll(text, rec::maxLineBytes);
  std::size_t last = 0;
  std::set<long long> exchanges;
  for (const rec::Record& r : small.records) {
    require(r.line > last && r.line <= lines);
    last = r.line;
    require(r.json.is_object());
    require(r.sentCount >= r.sent.size() && r.gotCount >= r.got.size());
    exchanges.insert(r.exchange);
  }
  for (const rec::Problem& p : small.problems)
    require(p.line >= 1 && p.line <= lines && !p.text.empty());
  require(small.records.size() <= large.records.size());

  const kelox::sim::replay::Script script = kelox::sim::replay::buildScript(small);
  for (const auto& s : script.sessions) {
    for (const auto& step : s.steps) {
      require(step.line.find('\n') == std::string::npos && !step.line.empty());
      require(step.part >= 1 && exchanges.count(step.exchange) == 1);
    }
  }
  return 0;
}
