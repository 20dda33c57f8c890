// Typed settings: range checks, integer, boolean, real and keyword settings,
// and the lines and replies of several fields.
#include "core/typed_settings.hpp"

#include <string_view>

#include "core/exchange.hpp"

namespace kelox::driver {
namespace {

// Value-text capacity of the integer, boolean and real getters.
constexpr ViUInt32 typedValueCapacity = 50;
// A real range whose span is not above this is not checked.
constexpr ViReal64 realSpanThreshold = 1e-14;

// The query and the second status check shared by the typed getters. On
// VI_SUCCESS-or-warning with *haveValue true, valueText holds the reply's value.
ViStatus queryTypedValue(SessionUse& use, const char* query, char (&valueText)[typedValueCapacity],
                         bool* haveValue) noexcept {
  *haveValue = false;
  const ViStatus queryStatus = queryReply(use, query, valueText, typedValueCapacity);
  if (queryStatus < VI_SUCCESS) return queryStatus;
  // The second "*ESR?" of a typed get (the first ran inside the query).
  const ViStatus status = checkInstrumentStatus(use);
  if (status < VI_SUCCESS) return status;
  if (queryStatus == KELOX_WARNING_SMALL_BUFFER) return queryStatus;
  *haveValue = true;
  return status;
}

// A typed get: a null output gives code with nothing sent; the output is
// written only when convert takes a value from the reply's value text.
template <typename T, typename Convert>
ViStatus getTypedSetting(ViSession vi, const char* query, T* output, ViStatus code,
                         Convert convert) noexcept {
  if (output == nullptr) return code;
  if (query == nullptr) return VI_ERROR_PARAMETER2;
  SessionUse use(vi);
  char valueText[typedValueCapacity] = {};
  bool haveValue = false;
  const ViStatus status = queryTypedValue(use, query, valueText, &haveValue);
  if (!haveValue) return status;
  T value{};
  if (!convert(std::string_view(valueText), &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  *output = value;
  return status;
}

// "header number" for the integer and real setters.
template <typename Number>
ViStatus sendNumber(ViSession vi, const char* header, Number value) noexcept {
  if (header == nullptr) return VI_ERROR_ALLOC;  // a line that cannot be built
  char text[realTextCapacity];
  char* end = text;
  if constexpr (std::is_same_v<Number, double>) {
    end = formatFixed6(text, value);
  } else {
    if (!formatLine(text, sizeof text, "%ld", {static_cast<long>(value)})) return VI_ERROR_ALLOC;
    end = text + std::char_traits<char>::length(text);
  }
  const std::string_view headerText(header);
  if (headerText.size() + 1 + static_cast<std::size_t>(end - text) > commandLineCapacity)
    return VI_ERROR_ALLOC;
  SessionUse use(vi);
  return sendLine(use, {headerText, " ", {text, static_cast<std::size_t>(end - text)}});
}

}  // namespace

ViStatus setKeywordFields(ViSession vi, const char* header, std::span<const KeywordField> fields,
                          std::span<const ViInt32> values) noexcept {
  if (fields.empty() || fields.size() != values.size() || fields.size() > 3)
    return VI_ERROR_INV_SETUP;  // a table out of shape
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ViStatus status = checkTableIndex(values[i], fields[i].keywords, fields[i].error);
    if (status < VI_SUCCESS) return status;
  }
  const auto keyword = [&](std::size_t i) { return fields[i].keywords[values[i]]; };
  if (fields.size() == 1) return sendValues(vi, header, {keyword(0)});
  if (fields.size() == 2) return sendValues(vi, header, {keyword(0), keyword(1)});
  return sendValues(vi, header, {keyword(0), keyword(1), keyword(2)});
}

ViStatus queryFields(ViSession vi, const char* query, ViStatus code,
                     std::span<const ReplyField> fields) noexcept {
  char valueText[valueTextCapacity] = {};
  const ViStatus status = queryReply(vi, query, valueText, valueTextCapacity, code);
  if (status < VI_SUCCESS) return status;

  FieldSplitter splitter{std::string_view{valueText}};
  for (const ReplyField& field : fields) {
    std::string_view text;
    const bool present = splitter.next(&text);
    if (field.output == nullptr) continue;  // its field taken all the same
    if (!present) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
    switch (field.kind) {
      case ReplyField::Kind::int32: {
        ViInt32 value = 0;
        if (!parseInt32(text, &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
        *static_cast<ViInt32*>(field.output) = value;
        break;
      }
      case ReplyField::Kind::real64: {
        ViReal64 value = 0.0;
        if (!parseReal64(text, &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
        *static_cast<ViReal64*>(field.output) = value;
        break;
      }
      case ReplyField::Kind::keyword: {
        if (field.blanks == FieldBlanks::skipped) text = skipBlanks(text);
        const ViStatus match =
            lookupKeyword(text, field.keywords, static_cast<ViInt32*>(field.output));
        if (match < VI_SUCCESS) return match;
        break;
      }
    }
  }
  return status;
}

bool isInvalidBoolean(ViBoolean value) noexcept { return value != VI_FALSE && value != VI_TRUE; }

bool isOutOfRangeInt32(ViInt32 value, ViInt32 min, ViInt32 max) noexcept {
  return value < min || value > max;
}

// Written as !(value <= max) so that a NaN is out of every range.
bool isOutOfRangeReal64(ViReal64 value, ViReal64 min, ViReal64 max) noexcept {
  return value < min || !(value <= max);
}

ViStatus setInt32Setting(ViSession vi, const char* header, ViInt32 value, ViInt32 min, ViInt32 max,
                         ViStatus code) noexcept {
  if (max > min && isOutOfRangeInt32(value, min, max)) return code;
  return sendNumber(vi, header, static_cast<long>(value));
}

ViStatus setBooleanSetting(ViSession vi, const char* header, ViBoolean value,
                           ViStatus code) noexcept {
  if (isInvalidBoolean(value)) return code;
  return sendCommandWithText(vi, header, value == VI_TRUE ? "ON" : "OFF", noParameterError);
}

ViStatus setReal64Setting(ViSession vi, const char* header, ViReal64 value, ViReal64 min,
                          ViReal64 max, ViStatus code) noexcept {
  if (max - min > realSpanThreshold && isOutOfRangeReal64(value, min, max)) return code;
  return sendNumber(vi, header, value);
}

ViStatus setKeywordSetting(ViSession vi, const char* header, ViInt32 index, KeywordTable table,
                           ViStatus code) noexcept {
  // Tested here directly, not through the status, so that no code passed
  // by a caller can let a bad index reach the table.
  if (index < 0 || index >= keywordCount(table)) return code;
  return sendCommandWithText(vi, header, table[index], code);
}

ViStatus getInt32Setting(ViSession vi, const char* query, ViInt32* output, ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, parseInt32);
}

// "ON" at the start is true, anything else false (OFF, 1, 0 all give false).
ViStatus getBooleanSetting(ViSession vi, const char* query, ViBoolean* output,
                           ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, [](std::string_view text, ViBoolean* value) {
    *value = text.starts_with("ON") ? VI_TRUE : VI_FALSE;
    return true;
  });
}

ViStatus getReal64Setting(ViSession vi, const char* query, ViReal64* output,
                          ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, parseReal64);
}

// No second status check here. After a reply too long for the value text the
// text stays empty, so the lookup fails and the output gets the keyword count.
ViStatus getKeywordSetting(ViSession vi, const char* query, ViInt32* output, KeywordTable table,
                           ViStatus code) noexcept {
  if (output == nullptr) return code;
  char valueText[valueTextCapacity] = {};
  const ViStatus status = queryReply(vi, query, valueText, valueTextCapacity, code);
  if (status < VI_SUCCESS) return status;
  return lookupKeyword(valueText, table, output);
}

}  // namespace kelox::driver
