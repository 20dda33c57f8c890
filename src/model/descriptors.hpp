// How the model describes the instrument: keyword lists, one-value settings
// (command header, query, range or keyword table), lines of several fields,
// and composites (steps as rows of settings, run through the model's own
// setters). The calls below hand a description to the protocol core.
#pragma once

#include <kelox_32.h>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/typed_settings.hpp"

namespace kelox::driver::model {

using driver::FieldBlanks;
using driver::KeywordField;
using driver::KeywordTable;

// One choice of a keyword setting: the instrument's spelling, and the name
// the tool and Python give it (the header's constant without its prefix and
// group).
struct Keyword {
  const char* word;
  const char* name;
};

// The instrument's spellings of a keyword list, ended by a null entry, as the
// core takes them.
template <std::size_t N>
constexpr std::array<const char*, N + 1> instrumentWords(const Keyword (&keywords)[N]) noexcept {
  std::array<const char*, N + 1> words{};
  for (std::size_t i = 0; i < N; ++i) words[i] = keywords[i].word;
  return words;
}

// An inclusive range of a real value; its unit is the setting's.
struct RealRange {
  ViReal64 min;
  ViReal64 max;
};

struct IntRange {
  ViInt32 min;
  ViInt32 max;
};

// unit: "V", "A", "W", or "s" for a time, which the driver sends and reads
// in seconds.
struct RealSetting {
  const char* header;
  const char* query;
  RealRange range;
  const char* unit;
};

struct Int32Setting {
  const char* header;
  const char* query;
  IntRange range;
};

struct BooleanSetting {
  const char* header;
  const char* query;
};

// A null header: the setting can only be read.
struct KeywordSetting {
  const char* header;
  const char* query;
  KeywordTable keywords;
};

// A line of N keywords, each position with its table and
// the parameter error of its place in the exported function.
template <std::size_t N>
struct KeywordFieldsSetting {
  const char* header;
  const char* query;
  FieldBlanks blanks;  // whether reply fields lose their leading blanks
  std::array<KeywordField, N> fields;
};

// Every one-value setting reports its value as parameter 2.
inline constexpr ViStatus valueError = VI_ERROR_PARAMETER2;

inline ViStatus setSetting(ViSession vi, const RealSetting& s, ViReal64 value,
                           ViStatus code = valueError) noexcept {
  return driver::setReal64Setting(vi, s.header, value, s.range.min, s.range.max, code);
}
inline ViStatus getSetting(ViSession vi, const RealSetting& s, ViReal64* output,
                           ViStatus code = valueError) noexcept {
  return driver::getReal64Setting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const Int32Setting& s, ViInt32 value,
                           ViStatus code = valueError) noexcept {
  return driver::setInt32Setting(vi, s.header, value, s.range.min, s.range.max, code);
}
inline ViStatus getSetting(ViSession vi, const Int32Setting& s, ViInt32* output,
                           ViStatus code = valueError) noexcept {
  return driver::getInt32Setting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const BooleanSetting& s, ViBoolean value,
                           ViStatus code = valueError) noexcept {
  return driver::setBooleanSetting(vi, s.header, value, code);
}
inline ViStatus getSetting(ViSession vi, const BooleanSetting& s, ViBoolean* output,
                           ViStatus code = valueError) noexcept {
  return driver::getBooleanSetting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const KeywordSetting& s, ViInt32 index,
                           ViStatus code = valueError) noexcept {
  return driver::setKeywordSetting(vi, s.header, index, s.keywords, code);
}
inline ViStatus getSetting(ViSession vi, const KeywordSetting& s, ViInt32* output,
                           ViStatus code = valueError) noexcept {
  return driver::getKeywordSetting(vi, s.query, output, s.keywords, code);
}

// The fields of a line reported from another position: the first field's
// error becomes firstError, the later ones follow in order.
template <typename Field, std::size_t N>
constexpr std::array<Field, N> renumbered(std::array<Field, N> fields,
                                          ViStatus firstError) noexcept {
  const ViStatus shift = firstError - fields[0].error;
  for (Field& f : fields) f.error += shift;
  return fields;
}

template <std::size_t N>
ViStatus setSetting(ViSession vi, const KeywordFieldsSetting<N>& s,
                    const std::array<ViInt32, N>& values, ViStatus firstError) noexcept {
  return driver::setKeywordFields(vi, s.header, renumbered(s.fields, firstError), values);
}
template <std::size_t N>
ViStatus setSetting(ViSession vi, const KeywordFieldsSetting<N>& s,
                    const std::array<ViInt32, N>& values) noexcept {
  return driver::setKeywordFields(vi, s.header, s.fields, values);
}

// One number of a line of several: its range and the parameter error of its
// place in the exported function (for a value out of range and for a null output).
struct IntField {
  IntRange range;
  ViStatus error;
};
struct RealField {
  RealRange range;
  ViStatus error;
};

// A line of N numbers; Field is IntField or RealField.
template <typename Field, std::size_t N>
struct NumberFieldsSetting {
  const char* header;
  const char* query;
  std::array<Field, N> fields;
};
// The caller's values (or outputs) of such a line.
template <typename Field, std::size_t N>
using FieldValues = std::array<decltype(Field::range.min), N>;
template <typename Field, std::size_t N>
using FieldOutputs = std::array<decltype(Field::range.min)*, N>;

inline bool isOutOfRange(ViInt32 value, const IntField& f) noexcept {
  return driver::isOutOfRangeInt32(value, f.range.min, f.range.max);
}
inline bool isOutOfRange(ViReal64 value, const RealField& f) noexcept {
  return driver::isOutOfRangeReal64(value, f.range.min, f.range.max);
}

template <typename Value, std::size_t N, std::size_t... I>
ViStatus sendAll(ViSession vi, const char* header, const std::array<Value, N>& values,
                 std::index_sequence<I...>) noexcept {
  return driver::sendValues(vi, header, {values[I]...});
}

// Every value is checked, in order, before anything is sent.
template <typename Field, std::size_t N>
ViStatus setSetting(ViSession vi, const NumberFieldsSetting<Field, N>& s,
                    const FieldValues<Field, N>& values, ViStatus firstError) noexcept {
  const std::array<Field, N> fields = renumbered(s.fields, firstError);
  for (std::size_t i = 0; i < N; ++i)
    if (isOutOfRange(values[i], fields[i])) return fields[i].error;
  return sendAll(vi, s.header, values, std::make_index_sequence<N>{});
}
template <typename Field, std::size_t N>
ViStatus setSetting(ViSession vi, const NumberFieldsSetting<Field, N>& s,
                    const FieldValues<Field, N>& values) noexcept {
  return setSetting(vi, s, values, s.fields[0].error);
}

// The reply field an output of a multi-field getter takes.
inline driver::ReplyField replyField(ViInt32* output, const KeywordField& f,
                                     FieldBlanks blanks) noexcept {
  return driver::ReplyField::keyword(output, f.keywords, blanks);
}
inline driver::ReplyField replyField(ViInt32* output, const IntField&, FieldBlanks) noexcept {
  return driver::ReplyField::int32(output);
}
inline driver::ReplyField replyField(ViReal64* output, const RealField&, FieldBlanks) noexcept {
  return driver::ReplyField::real64(output);
}

// The reply's fields go to the outputs in turn. Every output is required: a
// null one gives the error of its position before anything is sent.
template <typename Output, typename Field, std::size_t N>
ViStatus queryRequiredFields(ViSession vi, const char* query, const std::array<Field, N>& fields,
                             const std::array<Output*, N>& outputs, FieldBlanks blanks) noexcept {
  std::array<driver::ReplyField, N> replies{};
  for (std::size_t i = 0; i < N; ++i) {
    if (outputs[i] == nullptr) return fields[i].error;
    replies[i] = replyField(outputs[i], fields[i], blanks);
  }
  return driver::queryFields(vi, query, fields[0].error, replies);
}

template <std::size_t N>
ViStatus getSetting(ViSession vi, const KeywordFieldsSetting<N>& s,
                    const std::array<ViInt32*, N>& outputs) noexcept {
  return queryRequiredFields(vi, s.query, s.fields, outputs, s.blanks);
}

template <typename Field, std::size_t N>
ViStatus getSetting(ViSession vi, const NumberFieldsSetting<Field, N>& s,
                    const FieldOutputs<Field, N>& outputs) noexcept {
  return queryRequiredFields(vi, s.query, s.fields, outputs, FieldBlanks::kept);
}

// ---- Composites ------------------------------------------------------------

// The value type a setting's setter takes, per field.
template <typename Setting>
struct ValueOf;
template <>
struct ValueOf<RealSetting> {
  using type = ViReal64;
};
template <>
struct ValueOf<Int32Setting> {
  using type = ViInt32;
};
template <>
struct ValueOf<BooleanSetting> {
  using type = ViBoolean;
};
template <std::size_t N>
struct ValueOf<KeywordFieldsSetting<N>> {
  using type = ViInt32;
};
template <typename Field, std::size_t N>
struct ValueOf<NumberFieldsSetting<Field, N>> {
  using type = decltype(Field::range.min);
};

// Where a step's value comes from: one of the composite's arguments, or a
// fixed value (an edge of the whole range, say).
template <typename Args, typename Value>
struct From {
  Value Args::*argument = nullptr;
  Value fixed{};
  constexpr Value of(const Args& args) const noexcept {
    return argument != nullptr ? args.*argument : fixed;
  }
};
template <typename Args, typename Value>
constexpr From<Args, Value> argument(Value Args::*member) noexcept {
  return {member, {}};
}
template <typename Args, typename Value>
constexpr From<Args, Value> fixed(Value value) noexcept {
  return {nullptr, value};
}

// One step of a composite, as data: a setting of the tables, the values it
// takes (one, or one per field of a line), and the parameter error of its
// first value's position in the composite (a later field's follows in order).
template <typename Args, typename Setting, std::size_t N>
struct Step {
  using Arguments = Args;
  const Setting* setting;
  std::array<From<Args, typename ValueOf<Setting>::type>, N> values;
  ViStatus error;
};

template <typename Setting, typename Args, typename Value, typename... More>
constexpr auto step(const Setting& setting, ViStatus error, From<Args, Value> first,
                    More... more) noexcept {
  return Step<Args, Setting, 1 + sizeof...(More)>{&setting, {first, more...}, error};
}

// A step through the model's own setter of its setting.
template <typename Args, typename Setting, std::size_t N>
ViStatus send(ViSession vi, const Step<Args, Setting, N>& s, const Args& args) noexcept {
  if constexpr (N == 1 &&
                (std::is_same_v<Setting, RealSetting> || std::is_same_v<Setting, Int32Setting> ||
                 std::is_same_v<Setting, BooleanSetting>)) {
    return setSetting(vi, *s.setting, s.values[0].of(args), s.error);
  } else {
    std::array<typename ValueOf<Setting>::type, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = s.values[i].of(args);
    return setSetting(vi, *s.setting, values, s.error);
  }
}

// Runs the steps in order; the first negative status ends the run (nothing
// sent before it is undone). Otherwise the last step's status.
template <typename First, typename... Rest>
ViStatus runSteps(ViSession vi, const std::tuple<First, Rest...>& steps,
                  const typename First::Arguments& args) noexcept {
  ViStatus status = VI_SUCCESS;
  std::apply([&](const auto&... s) { (void)(((status = send(vi, s, args)) >= VI_SUCCESS) && ...); },
             steps);
  return status;
}

}  // namespace kelox::driver::model
