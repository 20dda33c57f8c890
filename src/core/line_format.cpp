// Command lines: %ld, %f and %s (and %% for a percent sign) into a fixed
// buffer, numbers written here so the process locale never changes a line.
#include "core/line_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelox::driver {
namespace {

// Appends bytes to a bounded, zero-terminated buffer; remembers overflow.
class LineWriter {
 public:
  LineWriter(char* out, std::size_t capacity) noexcept : out_(out), capacity_(capacity) {}

  void append(const char* text, std::size_t length) noexcept {
    if (failed_ || length >= capacity_ - used_) {
      failed_ = true;
      return;
    }
    std::memcpy(out_ + used_, text, length);
    used_ += length;
  }
  void fail() noexcept { failed_ = true; }

  bool finish() noexcept {
    if (failed_) {
      out_[0] = '\0';
      return false;
    }
    out_[used_] = '\0';
    return true;
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Decimal digits of magnitude, right-aligned ending at end; returns the first.
char* writeDigits(char* end, std::uint64_t magnitude) noexcept {
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

// Decimal digits with a leading minus. Written out rather than through the
// integer std::to_chars, whose digit table would be exported from the
// library as a unique global symbol.
void appendInteger(LineWriter& line, long value) noexcept {
  char digits[24];
  const std::uint64_t magnitude =
      value < 0 ? 0ull - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char* first = writeDigits(digits + sizeof digits, magnitude);
  if (value < 0) *--first = '-';
  line.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void appendReal(LineWriter& line, double value) noexcept {
  char text[realTextCapacity];
  line.append(text, static_cast<std::size_t>(formatFixed6(text, value) - text));
}

void appendArg(LineWriter& line, FormatArg::Kind wanted, const FormatArg& arg) noexcept {
  if (arg.kind() != wanted) return line.fail();
  switch (wanted) {
    case FormatArg::Kind::integer:
      return appendInteger(line, arg.integer());
    case FormatArg::Kind::real:
      return appendReal(line, arg.real());
    case FormatArg::Kind::text:
      if (arg.text() == nullptr) return line.fail();
      return line.append(arg.text(), std::strlen(arg.text()));
  }
}

}  // namespace

// Fixed notation, six decimals, a point: what "%f" gives in the C locale.
// Values below 2^52 / 10^6 in magnitude (every rating of the instrument) are
// rounded here in integer arithmetic: the product with 10^6 and its exact
// error (one fused multiply-add) tell which way the exact binary value lies
// from the halfway point, ties going to the even digit as "%f" does. Others
// go through std::to_chars.
char* formatFixed6(char* out, double value) noexcept {
  constexpr double scale = 1e6;
  constexpr double limit = 4503599627.0;  // below 2^52 / 10^6
  const double magnitude = std::fabs(value);
  if (!(magnitude < limit)) {
    const auto [end, error] =
        std::to_chars(out, out + realTextCapacity, value, std::chars_format::fixed, 6);
    return error == std::errc{} ? end : out;
  }
  const double scaled = magnitude * scale;
  const double productError = std::fma(magnitude, scale, -scaled);  // exact
  const double whole = std::floor(scaled);
  // The sign of (exact product - whole - 1/2); each step below is exact
  // where that sign is in doubt.
  const double aboveHalf = (scaled - whole - 0.5) + productError;
  auto units = static_cast<std::uint64_t>(whole);
  if (aboveHalf > 0.0 || (aboveHalf == 0.0 && (units & 1u) != 0)) ++units;

  char digits[24];
  char* const end = digits + sizeof digits;
  char* first = writeDigits(end, units);
  while (end - first < 7) *--first = '0';  // at least "0" and six decimals
  char* text = out;
  if (std::signbit(value)) *text++ = '-';
  const std::size_t integerDigits = static_cast<std::size_t>(end - first) - 6;
  std::memcpy(text, first, integerDigits);
  text += integerDigits;
  *text++ = '.';
  std::memcpy(text, first + integerDigits, 6);
  return text + 6;
}

bool formatLine(char* out, std::size_t capacity, const char* format,
                std::initializer_list<FormatArg> args) noexcept {
  if (out == nullptr || capacity == 0) return false;
  LineWriter line(out, capacity);
  if (format == nullptr) {
    line.fail();
    return line.finish();
  }

  const FormatArg* arg = args.begin();
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      line.append(p, 1);
      continue;
    }
    ++p;
    if (*p == '%') {
      line.append(p, 1);
      continue;
    }
    FormatArg::Kind wanted;
    if (p[0] == 'l' && p[1] == 'd') {
      wanted = FormatArg::Kind::integer;
      ++p;
    } else if (*p == 'f') {
      wanted = FormatArg::Kind::real;
    } else if (*p == 's') {
      wanted = FormatArg::Kind::text;
    } else {
      line.fail();  // a conversion this builder does not know
      break;
    }
    if (arg == args.end()) {
      line.fail();
      break;
    }
    appendArg(line, wanted, *arg++);
  }
  if (arg != args.end()) line.fail();  // more arguments than conversions
  return line.finish();
}

bool formatValues(char* out, std::size_t capacity, const char* header,
                  std::initializer_list<FormatArg> values) noexcept {
  if (out == nullptr || capacity == 0) return false;
  LineWriter line(out, capacity);
  if (header == nullptr)
    line.fail();
  else
    line.append(header, std::strlen(header));
  char separator = ' ';
  for (const FormatArg& value : values) {
    line.append(&separator, 1);
    separator = ',';
    appendArg(line, value.kind(), value);
  }
  return line.finish();
}

}  // namespace kelox::driver
