// Typed setters and getters: integer, boolean and real settings.
#include <string_view>

#include "frame/command_line.hpp"
#include "frame/reply.hpp"
#include "frame/settings.hpp"

namespace {

// Value-text capacity of the integer, boolean and real getters.
constexpr ViUInt32 typedValueCapacity = 50;
// A real range whose span is not above this is not checked.
constexpr ViReal64 realSpanThreshold = 1e-14;

// The query and the second status check shared by the typed getters. On
// VI_SUCCESS-or-warning with *haveValue true, valueText holds the reply's value.
ViStatus queryTypedValue(ViSession vi, const char* query, char (&valueText)[typedValueCapacity],
                         bool* haveValue) noexcept {
  *haveValue = false;
  // Both checks go by the session record as the first one read it.
  CallRecord call;
  const ViStatus queryStatus = kelox_queryReply(vi, query, valueText, typedValueCapacity, 0, call);
  if (queryStatus < VI_SUCCESS) return queryStatus;
  // The second "*ESR?" of a typed get (the first ran inside the query).
  const ViStatus status = kelox_checkInstrumentStatus(vi, call);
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
  char valueText[typedValueCapacity] = {};
  bool haveValue = false;
  const ViStatus status = queryTypedValue(vi, query, valueText, &haveValue);
  if (!haveValue) return status;
  T value{};
  if (!convert(std::string_view(valueText), &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  *output = value;
  return status;
}

}  // namespace

ViStatus kelox_setInt32Setting(ViSession vi, const char* header, ViInt32 value, ViInt32 min,
                               ViInt32 max, ViStatus code) noexcept {
  if (max > min && kelox_isOutOfRangeInt32(value, min, max)) return code;
  return kelox_sendFormattedCommand(vi, "%s %ld", {header, static_cast<long>(value)});
}

ViStatus kelox_setBooleanSetting(ViSession vi, const char* header, ViBoolean value,
                                 ViStatus code) noexcept {
  if (kelox_isInvalidBoolean(value)) return code;
  return kelox_sendCommandWithText(vi, header, value == VI_TRUE ? "ON" : "OFF", 0);
}

ViStatus kelox_setReal64Setting(ViSession vi, const char* header, ViReal64 value, ViReal64 min,
                                ViReal64 max, ViStatus code) noexcept {
  if (max - min > realSpanThreshold && kelox_isOutOfRangeReal64(value, min, max)) return code;
  return kelox_sendFormattedCommand(vi, "%s %f", {header, value});
}

ViStatus kelox_getInt32Setting(ViSession vi, const char* query, ViInt32* output,
                               ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, kelox_parseInt32);
}

// "ON" at the start is true, anything else false (OFF, 1, 0 all give false).
ViStatus kelox_getBooleanSetting(ViSession vi, const char* query, ViBoolean* output,
                                 ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, [](std::string_view text, ViBoolean* value) {
    *value = text.starts_with("ON") ? VI_TRUE : VI_FALSE;
    return true;
  });
}

ViStatus kelox_getReal64Setting(ViSession vi, const char* query, ViReal64* output,
                                ViStatus code) noexcept {
  return getTypedSetting(vi, query, output, code, kelox_parseReal64);
}
