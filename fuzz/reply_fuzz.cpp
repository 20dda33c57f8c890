// Reply bytes from the instrument, through every step the driver takes with
// them: the value text behind the header, comma fields, numbers and keyword
// lookup. Besides memory safety it checks what each step promises.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "model/supply_tables.hpp"

namespace {

using namespace kelox::driver;

// The next field read as a number; false (output unwritten) when there is
// no field or no number.
template <typename T, typename Parse>
bool nextField(FieldSplitter& fields, T* output, Parse parse) {
  std::string_view field;
  T value{};
  if (!fields.next(&field) || !parse(field, &value)) return false;
  *output = value;
  return true;
}

void require(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The C library's reading of a decimal integer, as the reference: the
// driver's parser must agree with it on every text.
void checkInt32AgainstStrtol(std::string_view text) {
  ViInt32 parsed = 0;
  const bool ok = parseInt32(text, &parsed);
  const std::string copy(text);  // strtol stops at a NUL, like the parser
  char* end = nullptr;
  errno = 0;
  const long reference = std::strtol(copy.c_str(), &end, 10);
  const bool referenceOk =
      end != copy.c_str() && errno != ERANGE && reference >= INT32_MIN && reference <= INT32_MAX;
  require(ok == referenceOk);
  if (ok) require(parsed == reference);
}

// Against strtod where both read the same grammar: strtod also reads hex
// numbers, and it reports under- and overflow differently.
void checkReal64AgainstStrtod(std::string_view text) {
  ViReal64 parsed = 0.0;
  const bool ok = parseReal64(text, &parsed);
  const std::string copy(text);
  const std::size_t start = copy.find_first_not_of(" \t\n\v\f\r+-");
  if (start != std::string::npos && copy.size() > start + 1 && copy[start] == '0' &&
      (copy[start + 1] == 'x' || copy[start + 1] == 'X')) {
    return;
  }
  // strtod also reads "nan" and "inf"; the driver takes a number only when
  // a digit, or a point and a digit, comes after the sign.
  const auto digit = [&copy](std::size_t i) {
    return i < copy.size() && copy[i] >= '0' && copy[i] <= '9';
  };
  if (start != std::string::npos && !digit(start) && !(copy[start] == '.' && digit(start + 1))) {
    require(!ok);
    return;
  }
  char* end = nullptr;
  errno = 0;
  const double reference = std::strtod(copy.c_str(), &end);
  if (errno == ERANGE) return;
  require(ok == (end != copy.c_str()));
  if (ok) require(parsed == reference || (parsed != parsed && reference != reference));
}

void checkKeyword(std::string_view field, KeywordTable table) {
  ViInt32 index = -1;
  const ViStatus status = kelox::driver::lookupKeyword(field, table, &index);
  const ViInt32 count = keywordCount(table);
  if (status == VI_SUCCESS) {
    require(index >= 0 && index < count && field == table[index]);
  } else {
    require(status == VI_ERROR_INSTR_INTERPRETING_RESPONSE && index == count);
  }
}

}  // namespace

// The driver reads a reply with one read of this many bytes at most.
constexpr std::size_t replyCapacity = 2048;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > replyCapacity) return 0;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  std::string_view value;
  if (!extractValueText(reply, &value)) {
    checkInt32AgainstStrtol(reply);
    checkReal64AgainstStrtod(reply);
    return 0;
  }
  require(!value.empty() && inside(value, reply));
  require(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);

  checkKeyword(value, kelox::driver::model::outputModeKeywords.data());
  checkInt32AgainstStrtol(value);
  checkReal64AgainstStrtod(value);

  FieldSplitter fields(value);
  std::string_view field;
  std::size_t count = 0;
  while (fields.next(&field)) {
    require(++count <= value.size());  // every field takes at least one byte
    require(!field.empty() && inside(field, value) && field.find(',') == std::string_view::npos);
    checkKeyword(field, kelox::driver::model::triggerModeKeywords.data());
    checkKeyword(skipBlanks(field), kelox::driver::model::signalFunctionKeywords.data());
    checkInt32AgainstStrtol(field);
    checkReal64AgainstStrtod(field);
  }
  require(!fields.next(&field));  // stays exhausted

  // Number fields as the multi-value getters read them: an output is written
  // only when its field holds a number, and reading stops at the first that
  // does not.
  FieldSplitter numbers(value);
  FieldSplitter same(value);
  for (std::size_t i = 0; i < count; ++i) {
    ViInt32 integer = -1;
    ViReal64 real = -1.0;
    FieldSplitter copy = numbers;
    const bool gotInteger = nextField(numbers, &integer, parseInt32);
    const bool gotReal = nextField(copy, &real, parseReal64);
    require(same.next(&field));
    ViInt32 expectedInteger = -1;
    ViReal64 expectedReal = -1.0;
    require(gotInteger == parseInt32(field, &expectedInteger) && integer == expectedInteger);
    require(gotReal == parseReal64(field, &expectedReal));
    require(real == expectedReal || (real != real && expectedReal != expectedReal));
    if (!gotInteger) break;
  }
  return 0;
}
