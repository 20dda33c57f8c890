/*
 * Turns input bytes into an integer or a floating-point value with one byte of lookahead. A
 * FieldReader wraps the Input for one call and stops at the field width; both readers look at a
 * byte, decide, and take it before looking again. Integers accumulate as they are read, while the
 * characters of a float are gathered in a FloatText and handed to std::from_chars afterwards. The
 * returned status reports input failures, so a missing number is VI_SUCCESS with
 * NumberRead::noNumber.
 */
#include "format/scan_number.hpp"

#include <charconv>
#include <climits>
#include <system_error>

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

namespace {

// The input seen through a field width: past limit bytes it looks ended.
class FieldReader {
 public:
  FieldReader(Input& in, std::size_t limit) noexcept : in_(in), left_(limit) {}

  ViStatus look(int* c) noexcept {
    // A used-up field reports the end without peeking, so no further input is requested on its
    // behalf.
    if (left_ == 0) {
      *c = -1;
      return VI_SUCCESS;
    }
    return in_.peek(c);
  }
  // Call this after a look that gave a byte: left_ is unsigned, so a take at 0 would wrap it and
  // lift the field limit.
  void take() noexcept {
    in_.consume();
    --left_;
  }

 private:
  Input& in_;
  std::size_t left_;
};

bool acceptsIeee488Forms(char conversion) noexcept {
  return conversion == 'd' || conversion == 'i' || conversion == 'u';
}

int ieee488Base(int c) noexcept {
  switch (toLower(static_cast<char>(c))) {
    case 'h': return 16;
    case 'q': return 8;
    case 'b': return 2;
    default: return 0;
  }
}

int conversionBase(char conversion) noexcept {
  switch (conversion) {
    case 'o': return 8;
    case 'x':
    case 'X': return 16;
    case 'i': return 0;  // from the prefix
    default: return 10;
  }
}

// The text of a float, kept up to a bound; longer text is only counted.
class FloatText {
 public:
  static constexpr std::size_t capacity = 400;

  explicit FloatText(FieldReader& reader) noexcept : reader_(reader) {}

  // Keeps the current byte c and reads the next into c.
  ViStatus keep(int* c) noexcept {
    // Bytes past the capacity are still consumed and counted, which lets tooLong tell 401
    // characters from 400.
    if (length_ < capacity) text_[length_] = static_cast<char>(*c);
    ++length_;
    reader_.take();
    return reader_.look(c);
  }
  // Keeps the bytes of word (lower case), matched in any case.
  ViStatus keepWord(const char* word, int* c, bool* matched) noexcept {
    for (; *word != '\0'; ++word) {
      // Letters matched before a mismatch stay consumed: for "inf", the input "ind" loses its i
      // and n and gives no match.
      if (*c < 0 || toLower(static_cast<char>(*c)) != *word) {
        *matched = false;
        return VI_SUCCESS;
      }
      ViStatus status = keep(c);
      if (status != VI_SUCCESS) return status;
    }
    *matched = true;
    return VI_SUCCESS;
  }
  // Sets any but never clears it, so one flag covers the digits on both sides of the point: "5."
  // and ".5" pass, "." does not.
  ViStatus keepDigits(int* c, bool* any) noexcept {
    while (isDigit(*c)) {
      *any = true;
      ViStatus status = keep(c);
      if (status != VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
  }

  bool tooLong() const noexcept { return length_ > capacity; }
  const char* begin() const noexcept { return text_; }
  const char* end() const noexcept { return text_ + length_; }

 private:
  FieldReader& reader_;
  std::size_t length_ = 0;
  char text_[capacity];
};

// Reads the body of a float into text; *matched tells whether it has the shape
// of a number.
ViStatus readFloatText(FloatText& text, int c, bool* matched) noexcept {
  ViStatus status = VI_SUCCESS;
  *matched = false;
  if (c == '+' || c == '-') status = text.keep(&c);
  if (status != VI_SUCCESS) return status;

  const char lead = c < 0 ? '\0' : toLower(static_cast<char>(c));
  if (lead == 'n') return text.keepWord("nan", &c, matched);
  if (lead == 'i') {
    status = text.keepWord("inf", &c, matched);
    if (status != VI_SUCCESS || !*matched) return status;
    // A further i commits to the long form, so "infi" followed by anything but "nity" is no
    // number.
    if (c >= 0 && toLower(static_cast<char>(c)) == 'i') return text.keepWord("inity", &c, matched);
    return VI_SUCCESS;
  }

  bool digits = false;
  status = text.keepDigits(&c, &digits);
  if (status == VI_SUCCESS && c == '.') {
    status = text.keep(&c);
    if (status == VI_SUCCESS) status = text.keepDigits(&c, &digits);
  }
  if (status != VI_SUCCESS || !digits) return status;
  // An e commits to an exponent, because bytes taken cannot be put back: "2e+" is consumed whole
  // and yields no number.
  if (c == 'e' || c == 'E') {
    status = text.keep(&c);
    if (status == VI_SUCCESS && (c == '+' || c == '-')) status = text.keep(&c);
    bool exponentDigits = false;
    if (status == VI_SUCCESS) status = text.keepDigits(&c, &exponentDigits);
    if (status != VI_SUCCESS || !exponentDigits) return status;
  }
  *matched = true;
  return VI_SUCCESS;
}

// Parses as T itself so that the range test is the destination's: 1e39 is out of range for float
// but fits a double. *value is written only when the result is found.
template <typename T>
NumberRead convert(const char* first, const char* last, double* value) noexcept {
  T parsed{};
  const std::from_chars_result r = std::from_chars(first, last, parsed, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return NumberRead::outOfRange;
  if (r.ec != std::errc() || r.ptr != last) return NumberRead::noNumber;
  *value = static_cast<double>(parsed);
  return NumberRead::found;
}

}  // namespace

// The sign goes into number->negative and the magnitude stays unsigned. With %i, "0x1F" gives 31,
// "017" gives 15 and "19" gives 19. The byte that stops the digits is left in the input.
ViStatus readInteger(Input& in, char conversion, std::size_t limit, IntegerText* number,
                     NumberRead* result) noexcept {
  FieldReader reader(in, limit);
  *result = NumberRead::noNumber;
  *number = IntegerText{};
  int c = -1;
  ViStatus status = reader.look(&c);
  if (status != VI_SUCCESS) return status;

  int base = conversionBase(conversion);
  bool ieee488 = false;
  bool digits = false;
  if (c == '+' || c == '-') {
    number->negative = c == '-';
    reader.take();
    status = reader.look(&c);
  } else if (c == '#' && acceptsIeee488Forms(conversion)) {
    reader.take();
    status = reader.look(&c);
    if (status != VI_SUCCESS) return status;
    base = ieee488Base(c);
    if (base == 0) return VI_SUCCESS;  // '#' without H, Q or B: no number
    // Keeps the 0x step below from running after #H, where an x just ends the digits: "#H0x1"
    // reads as 0.
    ieee488 = true;
    reader.take();
    status = reader.look(&c);
  }
  if (status != VI_SUCCESS) return status;

  // An optional 0x for %x, and the prefix that picks the base for %i.
  if ((base == 0 || (base == 16 && !ieee488)) && c == '0') {
    // The 0 is itself a digit, so a lone "0" is found as a number.
    digits = true;
    reader.take();
    status = reader.look(&c);
    if (status != VI_SUCCESS) return status;
    if (c == 'x' || c == 'X') {
      base = 16;
      reader.take();
      status = reader.look(&c);
      if (status != VI_SUCCESS) return status;
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;

  // digitValue gives -1 for the end marker as well, so the end of the field and a foreign byte
  // stop the loop alike.
  for (int d = digitValue(c, base); d >= 0; d = digitValue(c, base)) {
    digits = true;
    const unsigned long long b = static_cast<unsigned long long>(base);
    const unsigned long long digit = static_cast<unsigned long long>(d);
    // Tests before multiplying, as unsigned arithmetic would wrap silently. In base 10 with a
    // 64-bit type, magnitude 1844674407370955161 still accepts a 5 (the maximum), but a 6 lowers
    // the bound to ...160 and sets overflow. From then on magnitude is not the number's value.
    if (number->magnitude > (ULLONG_MAX - digit) / b) {
      number->overflow = true;  // the digits are still taken, as C does
    } else {
      number->magnitude = number->magnitude * b + digit;
    }
    reader.take();
    status = reader.look(&c);
    if (status != VI_SUCCESS) return status;
  }
  if (digits) *result = NumberRead::found;
  return VI_SUCCESS;
}

ViStatus readFloat(Input& in, std::size_t limit, bool isDouble, double* value,
                   NumberRead* result) noexcept {
  FieldReader reader(in, limit);
  FloatText text(reader);
  *result = NumberRead::noNumber;
  int c = -1;
  ViStatus status = reader.look(&c);
  bool matched = false;
  if (status == VI_SUCCESS) status = readFloatText(text, c, &matched);
  if (status != VI_SUCCESS || !matched) return status;
  // Must come before end() is used, which would point past the stored characters.
  if (text.tooLong()) {
    *result = NumberRead::outOfRange;
    return VI_SUCCESS;
  }
  const char* first = text.begin();
  if (*first == '+') ++first;  // from_chars takes no plus sign
  *result = isDouble ? convert<double>(first, text.end(), value)
                     : convert<float>(first, text.end(), value);
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
