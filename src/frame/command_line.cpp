// The command-line builder: %ld, %f and %s (and %% for a percent sign) into
// a fixed buffer, numbers through std::to_chars so the process locale never
// changes a line.
#include "frame/command_line.hpp"

#include <charconv>
#include <cstring>

#include "frame/settings.hpp"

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
  // Space left for a conversion (one byte always stays for the NUL).
  char* cursor() noexcept { return out_ + used_; }
  char* limit() noexcept { return out_ + capacity_ - 1; }
  void advanceTo(char* end) noexcept { used_ = static_cast<std::size_t>(end - out_); }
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

// Decimal digits with a leading minus. Written out rather than through the
// integer std::to_chars, whose digit table would be exported from the
// library as a unique global symbol.
void appendInteger(LineWriter& line, long value) noexcept {
  char digits[24];
  char* first = digits + sizeof digits;
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  line.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

// Fixed notation, six decimals, a point: what "%f" gives in the C locale.
void appendReal(LineWriter& line, double value) noexcept {
  const auto [end, error] =
      std::to_chars(line.cursor(), line.limit(), value, std::chars_format::fixed, 6);
  if (error != std::errc{}) return line.fail();
  line.advanceTo(end);
}

}  // namespace

bool kelox_formatLine(char* out, std::size_t capacity, const char* format,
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
    if (arg == args.end() || arg->kind() != wanted) {
      line.fail();
      break;
    }
    switch (wanted) {
      case FormatArg::Kind::integer:
        appendInteger(line, arg->integer());
        break;
      case FormatArg::Kind::real:
        appendReal(line, arg->real());
        break;
      case FormatArg::Kind::text:
        if (arg->text() == nullptr) {
          line.fail();
        } else {
          line.append(arg->text(), std::strlen(arg->text()));
        }
        break;
    }
    ++arg;
  }
  if (arg != args.end()) line.fail();  // more arguments than conversions
  return line.finish();
}

ViStatus kelox_sendFormattedCommand(ViSession vi, const char* format,
                                    std::initializer_list<FormatArg> args) noexcept {
  char line[kelox_commandLineCapacity + 1];
  if (!kelox_formatLine(line, sizeof line, format, args)) return VI_ERROR_ALLOC;
  return kelox_sendCommand(vi, line);
}
