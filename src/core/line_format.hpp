// Command lines: the formats the driver builds its lines with, written here
// so that the process locale never changes a line.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace kelox::driver {

// Longest command line the driver builds, line feed excluded.
inline constexpr std::size_t commandLineCapacity = 2048;

// One argument of a command-line format.
class FormatArg {
 public:
  enum class Kind { integer, real, text };
  FormatArg(int value) noexcept : kind_(Kind::integer), integer_(value) {}
  FormatArg(long value) noexcept : kind_(Kind::integer), integer_(value) {}
  FormatArg(double value) noexcept : kind_(Kind::real), real_(value) {}
  FormatArg(const char* value) noexcept : kind_(Kind::text), text_(value) {}

  Kind kind() const noexcept { return kind_; }
  long integer() const noexcept { return integer_; }
  double real() const noexcept { return real_; }
  const char* text() const noexcept { return text_; }

 private:
  Kind kind_;
  long integer_ = 0;
  double real_ = 0.0;
  const char* text_ = nullptr;
};

// Formats into out (capacity bytes, zero-terminated) with the conversions
// %ld, %f (fixed notation, six decimals, a point), %s and %%, never through
// the process locale. Returns false, with out emptied, when the line does not
// fit or a conversion does not match its argument (a null text included).
bool formatLine(char* out, std::size_t capacity, const char* format,
                std::initializer_list<FormatArg> args) noexcept;
// "%f" of value at out (room for at least realTextCapacity bytes); returns
// the end of the text, no NUL written.
inline constexpr std::size_t realTextCapacity = 350;
char* formatFixed6(char* out, double value) noexcept;

// "header v1,v2,...": the values as formatLine converts them, a comma
// between two; false (out emptied) as formatLine.
bool formatValues(char* out, std::size_t capacity, const char* header,
                  std::initializer_list<FormatArg> values) noexcept;

}  // namespace kelox::driver
