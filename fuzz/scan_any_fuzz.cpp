// The formatted scan engine with formats from the input: "format\0bytes".
// Every argument points to its own buffer, larger than any conversion can
// fill from the bytes given and starting with an int that holds that size
// (for '#'); so any fault found is the engine's, not the harness's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_source.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// A conversion takes at most two arguments ('#' size and destination).
constexpr std::size_t maxConversions = 24;
constexpr std::size_t argumentCount = 2 * maxConversions;

template <std::size_t... I>
ViStatus scanAll(kelox::visa::format::Source& source, const char* format,
                 std::vector<std::vector<char>>& buffers, std::index_sequence<I...>) {
  return kelox::fuzz::scanWith(source, format, static_cast<void*>(buffers[I].data())...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string format(input.substr(0, split));
  const std::string_view bytes = input.substr(split + 1);
  std::size_t percents = 0;
  for (char ch : format) percents += ch == '%';
  if (percents > maxConversions) return 0;

  // Room for every byte, a terminating zero and the widest number stored.
  const int capacity = static_cast<int>(bytes.size() + 16);
  std::vector<std::vector<char>> buffers(argumentCount);
  for (auto& buffer : buffers) {
    buffer.assign(static_cast<std::size_t>(capacity), '\x5A');
    std::memcpy(buffer.data(), &capacity, sizeof capacity);
  }

  kelox::fuzz::ByteSource source(bytes);
  const ViStatus status =
      scanAll(source, format.c_str(), buffers, std::make_index_sequence<argumentCount>{});
  require(status == VI_SUCCESS || status == VI_ERROR_INV_FMT || status == VI_ERROR_NSUP_FMT);
  require(source.consumed() <= bytes.size());
  return 0;
}
