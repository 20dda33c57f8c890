// The formatted scan engine with the formats the driver scans replies with,
// plus the width and '#' forms a VISA caller bounds its buffers with. Every
// destination is allocated at exactly its promised size, so a write one byte
// too far is caught. Input: a case byte, a size byte, then the reply bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "byte_source.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

enum class Dest {
  number,  // one long
  text,    // capacity bytes, zero-terminated when stored
  sized,   // '#': an int holding the capacity (from the input), then the buffer
  chars,   // '#' with %c: no terminating zero
};

struct Case {
  const char* format;
  Dest dest;
  std::size_t capacity;       // for text: the buffer; for sized: ignored
  std::string_view excluded;  // bytes a stored text never holds
};

constexpr std::string_view whiteSpace(" \t\n\v\f\r");

// The driver's reply formats first (integer reply, identification
// manufacturer, revision firmware field, raw line), then caller forms.
constexpr Case cases[] = {
    {"%ld", Dest::number, 0, {}},
    {"%*[^ ] %2047[^,],%*[\r\n]", Dest::text, 2048, ","},
    {"%*[^ ] %*[^,],%*[^,],%*[^,],%255[^\r\n]", Dest::text, 256, "\r\n"},
    {"%2047[^\r\n]", Dest::text, 2048, "\r\n"},
    {"%5s", Dest::text, 6, whiteSpace},
    {"%1[^,]", Dest::text, 2, ","},
    {"%#s", Dest::sized, 0, whiteSpace},
    {"%#[^,]", Dest::sized, 0, ","},
    {"%#T", Dest::sized, 0, {}},
    {"%#t", Dest::sized, 0, {}},
    {"%#c", Dest::chars, 0, {}},
};

constexpr unsigned char untouched = 0xA5;

bool touched(const char* buffer, std::size_t capacity) {
  for (std::size_t i = 0; i < capacity; ++i) {
    if (static_cast<unsigned char>(buffer[i]) != untouched) return true;
  }
  return false;
}

// A stored text ends within its buffer and holds none of the excluded bytes.
void checkText(const char* buffer, std::size_t capacity, std::string_view excluded) {
  if (!touched(buffer, capacity)) return;
  const void* end = std::memchr(buffer, '\0', capacity);
  require(end != nullptr);
  for (const char* p = buffer; p != end; ++p) {
    require(excluded.find(*p) == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Case& c = cases[data[0] % std::size(cases)];
  const int promised = 1 + data[1] % 64;  // the engine refuses a size below 1
  const std::string_view reply(reinterpret_cast<const char*>(data + 2), size - 2);
  kelox::fuzz::ByteSource source(reply);

  ViStatus status = VI_SUCCESS;
  switch (c.dest) {
    case Dest::number: {
      auto value = std::make_unique<long>(-7);
      status = kelox::fuzz::scanWith(source, c.format, value.get());
      break;
    }
    case Dest::text: {
      auto buffer = std::make_unique<char[]>(c.capacity);
      std::memset(buffer.get(), untouched, c.capacity);
      status = kelox::fuzz::scanWith(source, c.format, buffer.get());
      checkText(buffer.get(), c.capacity, c.excluded);
      break;
    }
    case Dest::sized:
    case Dest::chars: {
      const auto capacity = static_cast<std::size_t>(promised);
      auto count = std::make_unique<int>(promised);
      auto buffer = std::make_unique<char[]>(capacity);
      std::memset(buffer.get(), untouched, capacity);
      status = kelox::fuzz::scanWith(source, c.format, count.get(), buffer.get());
      if (c.dest == Dest::chars) {
        // Untouched (the scan stopped before) or the count of characters stored.
        require(*count >= 1 && *count <= promised);
      } else if (!touched(buffer.get(), capacity)) {
        require(*count == promised);  // a stored string always brings its zero
      } else {
        checkText(buffer.get(), capacity, c.excluded);
        require(*count >= 0 && *count <= promised - 1 && buffer[*count] == '\0');
      }
      break;
    }
  }
  // Fixed, valid formats over bytes in memory: nothing can fail.
  require(status == VI_SUCCESS);
  require(source.consumed() <= reply.size());
  return 0;
}
