// Command lines: built in a fixed buffer from a format with the conversions
// %ld (integer), %f (fixed notation, six decimals, a point) and %s (text),
// never through the process locale.
#pragma once

#include <kelox_32.h>

#include <cstddef>
#include <initializer_list>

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

// Longest command line the driver builds, line feed excluded.
inline constexpr std::size_t kelox_commandLineCapacity = 2048;

// Formats into out (capacity bytes, zero-terminated). Returns false, with
// out emptied, when the line does not fit or a conversion does not match
// its argument (a null text included).
bool kelox_formatLine(char* out, std::size_t capacity, const char* format,
                      std::initializer_list<FormatArg> args) noexcept;

// Builds the line and sends it with kelox_sendCommand. A line that cannot be
// built gives VI_ERROR_ALLOC (nothing sent).
ViStatus kelox_sendFormattedCommand(ViSession vi, const char* format,
                                    std::initializer_list<FormatArg> args) noexcept;
