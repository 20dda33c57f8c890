// printf-style formatting for the viPrintf family.
//
// The whole format is checked before the first byte goes out, so a malformed
// or unsupported conversion sends nothing. A line feed in the format (a 0x0A
// byte or the escape \n) ends the message: the sink gets it and then
// endOfMessage. An octal escape such as \012, and a line feed inside a %s or
// %c argument, are plain data bytes and end nothing. Other escapes than
// \n \r \t \\ \" and octal are VI_ERROR_INV_FMT. A NULL format, argument
// list or %s string is VI_ERROR_USER_BUF; then, as after an error of the sink,
// what was still gathered is dropped.
#include <climits>
#include <cstddef>

#include "format/format.hpp"
#include "format/escape.hpp"
#include "format/output.hpp"
#include "format/print_directive.hpp"
#include "format/print_number.hpp"

namespace kelox::visa::format {

namespace {

using detail::Length;
using detail::NumberText;
using detail::PrintDirective;
using detail::PrintKind;

std::size_t boundedLength(const char* s, int precision) noexcept {
  std::size_t n = 0;
  if (precision < 0) {
    while (s[n] != '\0') ++n;
  } else {
    while (n < static_cast<std::size_t>(precision) && s[n] != '\0') ++n;
  }
  return n;
}

long long signedArgument(Length length, va_list* args) noexcept {
  switch (length) {
    case Length::hh: return static_cast<signed char>(va_arg(*args, int));
    case Length::h: return static_cast<short>(va_arg(*args, int));
    case Length::l: return va_arg(*args, long);
    case Length::ll: return va_arg(*args, long long);
    default: return va_arg(*args, int);
  }
}

unsigned long long unsignedArgument(Length length, va_list* args) noexcept {
  switch (length) {
    case Length::hh: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::h: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::l: return va_arg(*args, unsigned long);
    case Length::ll: return va_arg(*args, unsigned long long);
    default: return va_arg(*args, unsigned);
  }
}

// Runs a format once: with an output it formats, without one it only checks
// the format (no argument is read).
class Printer {
 public:
  Printer(detail::Output* out, va_list* args) noexcept : out_(out), args_(args) {}

  ViStatus run(const char* format) noexcept {
    const char* p = format;
    while (*p != '\0') {
      const char* text = p;
      while (*p != '\0' && *p != '%' && *p != '\\' && *p != '\n') ++p;
      ViStatus status = put(text, static_cast<std::size_t>(p - text));
      if (status == VI_SUCCESS) {
        if (*p == '\n') {
          ++p;
          status = endMessage();
        } else if (*p == '\\') {
          status = escape(&p);
        } else if (*p == '%') {
          status = conversion(&p);
        }
      }
      if (status != VI_SUCCESS) return status;
    }
    return out_ != nullptr ? out_->flush() : VI_SUCCESS;
  }

 private:
  ViStatus put(const char* data, std::size_t count) noexcept {
    return out_ != nullptr && count > 0 ? out_->put(data, count) : VI_SUCCESS;
  }
  ViStatus fill(char c, std::size_t count) noexcept {
    return out_ != nullptr && count > 0 ? out_->fill(c, count) : VI_SUCCESS;
  }
  ViStatus endMessage() noexcept { return out_ != nullptr ? out_->endMessage() : VI_SUCCESS; }

  ViStatus escape(const char** p) noexcept {
    detail::Escape e;
    if (!detail::decodeEscape(p, &e)) return VI_ERROR_INV_FMT;
    if (e.byte == '\n' && !e.octal) return endMessage();
    const char byte = static_cast<char>(e.byte);
    return put(&byte, 1);
  }

  ViStatus conversion(const char** p) noexcept {
    ++*p;  // the '%'
    if (**p == '%') {
      ++*p;
      return put("%", 1);
    }
    PrintDirective directive;
    ViStatus status = detail::parsePrintDirective(p, &directive);
    if (status != VI_SUCCESS || out_ == nullptr) return status;
    if (args_ == nullptr) return VI_ERROR_USER_BUF;
    if (directive.widthFromArg) {
      const int width = va_arg(*args_, int);
      if (width == INT_MIN) return VI_ERROR_INV_FMT;
      directive.left = directive.left || width < 0;
      directive.width = width < 0 ? -width : width;
    }
    if (directive.precisionFromArg) {
      const int precision = va_arg(*args_, int);
      directive.precision = precision < 0 ? -1 : precision;  // negative: as if none, as in C
    }
    return emit(directive);
  }

  ViStatus emit(const PrintDirective& directive) noexcept {
    switch (directive.kind) {
      case PrintKind::character: {
        const char c = static_cast<char>(va_arg(*args_, int));
        return padded(directive, &c, 1);
      }
      case PrintKind::string: {
        const char* s = va_arg(*args_, const char*);
        if (s == nullptr) return VI_ERROR_USER_BUF;
        return padded(directive, s, boundedLength(s, directive.precision));
      }
      default: {
        NumberText text;
        if (directive.kind == PrintKind::signedInt) {
          detail::renderSigned(signedArgument(directive.length, args_), directive, &text);
        } else if (directive.kind == PrintKind::unsignedInt) {
          detail::renderUnsigned(unsignedArgument(directive.length, args_), directive, &text);
        } else {
          detail::renderFloat(va_arg(*args_, double), directive, &text);
        }
        return number(directive, &text);
      }
    }
  }

  // Text in a field of directive.width, blank-padded on the left or with '-' on the right.
  ViStatus padded(const PrintDirective& directive, const char* data, std::size_t count) noexcept {
    const std::size_t width = static_cast<std::size_t>(directive.width);
    const std::size_t pad = width > count ? width - count : 0;
    ViStatus status = directive.left ? VI_SUCCESS : fill(' ', pad);
    if (status == VI_SUCCESS) status = put(data, count);
    if (status == VI_SUCCESS && directive.left) status = fill(' ', pad);
    return status;
  }

  ViStatus number(const PrintDirective& directive, NumberText* text) noexcept {
    const std::size_t length = text->prefixLength + text->leadZeros + text->digitsLength +
                               text->trailZeros + text->exponentLength;
    const std::size_t width = static_cast<std::size_t>(directive.width);
    std::size_t pad = width > length ? width - length : 0;
    if (!directive.left && directive.zero && text->zeroPadding) {
      text->leadZeros += pad;
      pad = 0;
    }
    ViStatus status = directive.left ? VI_SUCCESS : fill(' ', pad);
    if (status == VI_SUCCESS) status = put(text->prefix, text->prefixLength);
    if (status == VI_SUCCESS) status = fill('0', text->leadZeros);
    if (status == VI_SUCCESS) status = put(text->digits, text->digitsLength);
    if (status == VI_SUCCESS) status = fill('0', text->trailZeros);
    if (status == VI_SUCCESS) status = put(text->exponent, text->exponentLength);
    if (status == VI_SUCCESS && directive.left) status = fill(' ', pad);
    return status;
  }

  detail::Output* out_;
  va_list* args_;
};

}  // namespace

ViStatus print(Sink& sink, const char* format, va_list* args) noexcept {
  if (format == nullptr) return VI_ERROR_USER_BUF;
  ViStatus status = Printer(nullptr, nullptr).run(format);
  if (status != VI_SUCCESS) return status;
  detail::Output out(sink);
  return Printer(&out, args).run(format);
}

}  // namespace kelox::visa::format
