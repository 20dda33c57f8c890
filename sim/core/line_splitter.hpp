// Cuts a byte stream into lines at line feeds, with a cap on line length:
// the rest of an overlong line is discarded and the line is marked overlong.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::sim {

inline constexpr std::size_t defaultLineCap = 4096;

struct ReceivedLine {
  std::string text;  // without the line feed; any bytes, NUL included
  bool overlong = false;
};

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t cap = defaultLineCap) : cap_(cap) {}
  // Lines completed by these bytes; a partial line waits for more.
  std::vector<ReceivedLine> feed(std::string_view bytes);

 private:
  std::size_t cap_;
  std::string partial_;
  bool overlong_ = false;
};

}  // namespace kelox::sim
