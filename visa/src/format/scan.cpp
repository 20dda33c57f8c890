// scanf-style scanning for the viScanf family.
//
// The whole format is checked before the first byte is taken, so a malformed
// or unsupported conversion consumes no input and stores nothing. Then, as in
// C: white space in the format skips any input white space; other characters
// must match the next input byte; the numeric conversions and %s skip
// leading white space. A literal or conversion that does not match, or the end
// of the message, stops the scan with VI_SUCCESS, and the remaining arguments
// are untouched. Errors of the source end the scan and are returned.
//
// Bounds: a width limits the bytes a conversion takes, and %Ns / %N[ store at
// most N characters and a NUL. With '#' an int* comes before the destination:
// on entry its size (bytes including the NUL; characters for %#c), on return
// the characters stored. Characters beyond that size are consumed and dropped,
// so the rest of the format still lines up with the message. %s, %[ , %t and
// %T with neither are unbounded, as in C. %Nc (and %#c) store what the
// message still holds if it ends before N characters; %t and %T at the end of
// the message store nothing. A NULL format, argument list, destination or size
// pointer, or a size below 1, is VI_ERROR_USER_BUF.
//
// Escapes as in print formats (\n \r \t \\ \" and octal) work in literals
// and sets; a named escape of a blank skips white space like the blank
// itself, an octal one must match its byte exactly.
//
// Numbers: %d %i %u also read the IEEE 488.2 forms #H, #Q and #B. A value
// that does not fit its destination (or a %u %x %o with a minus sign and a
// value other than zero) stops the scan and is not stored; %Lf is
// VI_ERROR_NSUP_FMT.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "format/format.hpp"
#include "format/chars.hpp"
#include "format/escape.hpp"
#include "format/input.hpp"
#include "format/scan_directive.hpp"
#include "format/scan_number.hpp"
#include "format/scan_text.hpp"

namespace kelox::visa::format {

namespace {

using detail::Input;
using detail::IntegerText;
using detail::Length;
using detail::NumberRead;
using detail::ScanDirective;
using detail::ScanKind;

ViStatus checkFormat(const char* p) noexcept {
  while (*p != '\0') {
    if (*p == '\\') {
      detail::Escape e;
      if (!detail::decodeEscape(&p, &e)) return VI_ERROR_INV_FMT;
    } else if (*p == '%' && p[1] == '%') {
      p += 2;
    } else if (*p == '%') {
      ++p;
      ScanDirective directive;
      const ViStatus status = detail::parseScanDirective(&p, &directive);
      if (status != VI_SUCCESS) return status;
    } else {
      ++p;
    }
  }
  return VI_SUCCESS;
}

// The destination argument, read with the pointer type the conversion names.
void* destinationArgument(const ScanDirective& directive, va_list* args) noexcept {
  const bool isSigned = directive.kind == ScanKind::signedInt || directive.kind == ScanKind::count;
  if (isSigned || directive.kind == ScanKind::unsignedInt) {
    switch (directive.length) {
      case Length::hh:
        return isSigned ? static_cast<void*>(va_arg(*args, signed char*))
                        : va_arg(*args, unsigned char*);
      case Length::h:
        return isSigned ? static_cast<void*>(va_arg(*args, short*))
                        : va_arg(*args, unsigned short*);
      case Length::l:
        return isSigned ? static_cast<void*>(va_arg(*args, long*)) : va_arg(*args, unsigned long*);
      case Length::ll:
        return isSigned ? static_cast<void*>(va_arg(*args, long long*))
                        : va_arg(*args, unsigned long long*);
      default: return isSigned ? static_cast<void*>(va_arg(*args, int*)) : va_arg(*args, unsigned*);
    }
  }
  if (directive.kind == ScanKind::floating) {
    return directive.length == Length::l ? static_cast<void*>(va_arg(*args, double*))
                                         : va_arg(*args, float*);
  }
  return va_arg(*args, char*);
}

// The integer as a T, or false when it does not fit. dest may be null
// (suppressed): only the check is made.
template <typename T>
bool storeInteger(const IntegerText& n, void* dest) noexcept {
  using U = std::make_unsigned_t<T>;
  const unsigned long long max = static_cast<U>(std::numeric_limits<T>::max());
  T value{};
  if (n.overflow) return false;
  if (!n.negative || n.magnitude == 0) {
    if (n.magnitude > max) return false;
    value = static_cast<T>(n.magnitude);
  } else {
    if (std::is_unsigned_v<T> || n.magnitude > max + 1) return false;
    value = static_cast<T>(static_cast<T>(-static_cast<T>(n.magnitude - 1)) - 1);
  }
  if (dest != nullptr) *static_cast<T*>(dest) = value;
  return true;
}

bool storeInteger(const ScanDirective& directive, const IntegerText& n, void* dest) noexcept {
  const bool isSigned = directive.kind != ScanKind::unsignedInt;
  switch (directive.length) {
    case Length::hh:
      return isSigned ? storeInteger<signed char>(n, dest) : storeInteger<unsigned char>(n, dest);
    case Length::h:
      return isSigned ? storeInteger<short>(n, dest) : storeInteger<unsigned short>(n, dest);
    case Length::l:
      return isSigned ? storeInteger<long>(n, dest) : storeInteger<unsigned long>(n, dest);
    case Length::ll:
      return isSigned ? storeInteger<long long>(n, dest)
                      : storeInteger<unsigned long long>(n, dest);
    default: return isSigned ? storeInteger<int>(n, dest) : storeInteger<unsigned>(n, dest);
  }
}

void storeCount(const ScanDirective& directive, std::size_t count, void* dest) noexcept {
  switch (directive.length) {
    case Length::hh: *static_cast<signed char*>(dest) = static_cast<signed char>(count); break;
    case Length::h: *static_cast<short*>(dest) = static_cast<short>(count); break;
    case Length::l: *static_cast<long*>(dest) = static_cast<long>(count); break;
    case Length::ll: *static_cast<long long*>(dest) = static_cast<long long>(count); break;
    default: *static_cast<int*>(dest) = static_cast<int>(count); break;
  }
}

class Scanner {
 public:
  Scanner(Source& source, va_list* args) noexcept : in_(source), args_(args) {}

  ViStatus run(const char* format) noexcept {
    const char* p = format;
    while (*p != '\0' && !stopped_) {
      ViStatus status = VI_SUCCESS;
      if (detail::isWhite(*p)) {
        ++p;
        status = skipWhite();
      } else if (*p == '\\') {
        detail::Escape e;
        detail::decodeEscape(&p, &e);  // checked before the scan began
        status = (detail::isWhite(e.byte) && !e.octal) ? skipWhite() : literal(e.byte);
      } else if (*p == '%' && p[1] == '%') {
        p += 2;
        status = skipWhite();
        if (status == VI_SUCCESS) status = literal('%');
      } else if (*p == '%') {
        ++p;
        ScanDirective directive;
        detail::parseScanDirective(&p, &directive);  // checked before the scan began
        status = conversion(directive);
      } else {
        status = literal(static_cast<unsigned char>(*p));
        ++p;
      }
      if (status != VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
  }

  // A format of this one conversion alone: what run() does for it.
  ViStatus one(const ScanDirective& directive) noexcept { return conversion(directive); }

 private:
  ViStatus skipWhite() noexcept {
    for (;;) {
      int c = -1;
      const ViStatus status = in_.peek(&c);
      if (status != VI_SUCCESS || !detail::isWhite(c)) return status;
      in_.consume();
    }
  }

  ViStatus literal(unsigned char byte) noexcept {
    int c = -1;
    const ViStatus status = in_.peek(&c);
    if (status != VI_SUCCESS) return status;
    if (c != byte) {
      stopped_ = true;
    } else {
      in_.consume();
    }
    return VI_SUCCESS;
  }

  ViStatus conversion(const ScanDirective& directive) noexcept {
    int* size = nullptr;
    void* dest = nullptr;
    if (!directive.suppress) {
      if (args_ == nullptr) return VI_ERROR_USER_BUF;
      if (directive.sized) size = va_arg(*args_, int*);
      dest = destinationArgument(directive, args_);
      if (dest == nullptr || (directive.sized && (size == nullptr || *size <= 0))) {
        return VI_ERROR_USER_BUF;
      }
    }
    if (directive.kind == ScanKind::count) {
      if (dest != nullptr) storeCount(directive, in_.consumed(), dest);
      return VI_SUCCESS;
    }

    const bool skipsWhite =
        directive.kind == ScanKind::signedInt || directive.kind == ScanKind::unsignedInt ||
        directive.kind == ScanKind::floating || directive.kind == ScanKind::word;
    ViStatus status = skipsWhite ? skipWhite() : VI_SUCCESS;
    int c = -1;
    if (status == VI_SUCCESS) status = in_.peek(&c);
    if (status != VI_SUCCESS) return status;
    if (c < 0) {  // the message has ended
      stopped_ = true;
      return VI_SUCCESS;
    }

    std::size_t limit = directive.width > 0 ? static_cast<std::size_t>(directive.width) : SIZE_MAX;
    switch (directive.kind) {
      case ScanKind::signedInt:
      case ScanKind::unsignedInt: return integer(directive, limit, dest);
      case ScanKind::floating: return floating(directive, limit, dest);
      default: break;
    }

    detail::TextTarget target;
    target.dest = static_cast<char*>(dest);
    target.terminate = directive.kind != ScanKind::chars;
    if (directive.kind == ScanKind::chars && directive.width == 0) limit = 1;
    if (directive.width > 0) target.room = limit;
    if (size != nullptr) {
      target.room = static_cast<std::size_t>(*size) - (target.terminate ? 1 : 0);
      if (directive.kind == ScanKind::chars) limit = target.room;
    }
    bool matched = false;
    status = detail::readText(in_, directive, limit, &target, &matched);
    if (status != VI_SUCCESS) return status;
    if (!matched) {
      stopped_ = true;
    } else if (size != nullptr) {
      *size = static_cast<int>(target.stored);
    }
    return VI_SUCCESS;
  }

  ViStatus integer(const ScanDirective& directive, std::size_t limit, void* dest) noexcept {
    IntegerText number;
    NumberRead result = NumberRead::noNumber;
    const ViStatus status = detail::readInteger(in_, directive.conversion, limit, &number, &result);
    if (status != VI_SUCCESS) return status;
    // Suppressed, the field is only read: its range does not matter.
    if (result != NumberRead::found ||
        (dest != nullptr && !storeInteger(directive, number, dest))) {
      stopped_ = true;
    }
    return VI_SUCCESS;
  }

  ViStatus floating(const ScanDirective& directive, std::size_t limit, void* dest) noexcept {
    const bool isDouble = directive.length == Length::l;
    double value = 0;
    NumberRead result = NumberRead::noNumber;
    const ViStatus status = detail::readFloat(in_, limit, isDouble, &value, &result);
    if (status != VI_SUCCESS) return status;
    if (result == NumberRead::noNumber || (dest != nullptr && result != NumberRead::found)) {
      stopped_ = true;
    } else if (dest != nullptr && isDouble) {
      *static_cast<double*>(dest) = value;
    } else if (dest != nullptr) {
      *static_cast<float*>(dest) = static_cast<float>(value);
    }
    return VI_SUCCESS;
  }

  Input in_;
  va_list* args_;
  bool stopped_ = false;
};

// "%ld", the event-status scan after every checked driver call, parsed
// once by the same parser, so that scanning it skips only the two parses of
// the format (the check and the run) and nothing else.
const ScanDirective& longDirective() noexcept {
  static const ScanDirective directive = [] {
    ScanDirective d;
    const char* p = "ld";
    detail::parseScanDirective(&p, &d);
    return d;
  }();
  return directive;
}

}  // namespace

namespace detail {

ViStatus scanGeneral(Source& source, const char* format, va_list* args) noexcept {
  if (format == nullptr) return VI_ERROR_USER_BUF;
  const ViStatus status = checkFormat(format);
  if (status != VI_SUCCESS) return status;
  return Scanner(source, args).run(format);
}

}  // namespace detail

ViStatus scan(Source& source, const char* format, va_list* args) noexcept {
  if (format != nullptr && format[0] == '%' && format[1] == 'l' && format[2] == 'd' &&
      format[3] == '\0') {
    return Scanner(source, args).one(longDirective());
  }
  return detail::scanGeneral(source, format, args);
}

}  // namespace kelox::visa::format
