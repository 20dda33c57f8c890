// How the model describes the instrument: one-value settings (command
// header, query, range or keyword table), lines of several keyword fields,
// and composites (ordered steps, each with the renumbering of its parameter
// error). The calls below hand a description to the protocol core.
#pragma once

#include <kelox_32.h>

#include <array>
#include <cstddef>
#include <utility>

#include "core/protocol.hpp"

namespace kelox::driver::model {

using driver::FieldBlanks;
using driver::KeywordField;

// An inclusive range of a real value; its unit is the setting's.
struct RealRange {
  ViReal64 min;
  ViReal64 max;
};

struct IntRange {
  ViInt32 min;
  ViInt32 max;
};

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

// A line of N keywords ("T_MODE OFF,SEQ"), each position with its table and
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
  return kelox_setReal64Setting(vi, s.header, value, s.range.min, s.range.max, code);
}
inline ViStatus getSetting(ViSession vi, const RealSetting& s, ViReal64* output,
                           ViStatus code = valueError) noexcept {
  return kelox_getReal64Setting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const Int32Setting& s, ViInt32 value,
                           ViStatus code = valueError) noexcept {
  return kelox_setInt32Setting(vi, s.header, value, s.range.min, s.range.max, code);
}
inline ViStatus getSetting(ViSession vi, const Int32Setting& s, ViInt32* output,
                           ViStatus code = valueError) noexcept {
  return kelox_getInt32Setting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const BooleanSetting& s, ViBoolean value,
                           ViStatus code = valueError) noexcept {
  return kelox_setBooleanSetting(vi, s.header, value, code);
}
inline ViStatus getSetting(ViSession vi, const BooleanSetting& s, ViBoolean* output,
                           ViStatus code = valueError) noexcept {
  return kelox_getBooleanSetting(vi, s.query, output, code);
}
inline ViStatus setSetting(ViSession vi, const KeywordSetting& s, ViInt32 index,
                           ViStatus code = valueError) noexcept {
  return kelox_setKeywordSetting(vi, s.header, index, s.keywords, code);
}
inline ViStatus getSetting(ViSession vi, const KeywordSetting& s, ViInt32* output,
                           ViStatus code = valueError) noexcept {
  return kelox_getKeywordSetting(vi, s.query, output, s.keywords, code);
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

// A line of N numbers ("START_STOP 1,10"); Field is IntField or RealField.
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
  return kelox_isOutOfRangeInt32(value, f.range.min, f.range.max) != VI_FALSE;
}
inline bool isOutOfRange(ViReal64 value, const RealField& f) noexcept {
  return kelox_isOutOfRangeReal64(value, f.range.min, f.range.max) != VI_FALSE;
}

template <typename Value, std::size_t N, std::size_t... I>
ViStatus sendAll(ViSession vi, const char* header, const std::array<Value, N>& values,
                 std::index_sequence<I...>) noexcept {
  return driver::sendValues(vi, header, {values[I]...});
}

// Every value is checked, in order, before anything is sent.
template <typename Field, std::size_t N>
ViStatus setSetting(ViSession vi, const NumberFieldsSetting<Field, N>& s,
                    const FieldValues<Field, N>& values) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (isOutOfRange(values[i], s.fields[i])) return s.fields[i].error;
  return sendAll(vi, s.header, values, std::make_index_sequence<N>{});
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

// A parameter error of a step, reported as the composite's own position.
struct Renumber {
  ViStatus from;
  ViStatus to;
};
// The most renumberings one step needs (a four-value setter moved one place).
inline constexpr std::size_t maxRenumbers = 4;

// One step of a composite: an exported setter called with some of the
// composite's arguments (Args), and the renumbering of its parameter errors;
// unused renumbering rows stay {VI_SUCCESS, VI_SUCCESS}.
template <typename Args>
struct Step {
  ViStatus (*call)(ViSession, const Args&) noexcept;
  std::array<Renumber, maxRenumbers> renumber;
};

// Runs the steps in order; the first negative status, renumbered, ends the
// run (nothing sent before it is undone). Otherwise the last step's status.
template <typename Args, std::size_t N>
ViStatus runSteps(ViSession vi, const std::array<Step<Args>, N>& steps, const Args& args) noexcept {
  ViStatus status = VI_SUCCESS;
  for (const Step<Args>& s : steps) {
    status = s.call(vi, args);
    if (status >= VI_SUCCESS) continue;
    for (const Renumber& r : s.renumber)
      if (status == r.from) return r.to;
    return status;
  }
  return status;
}

}  // namespace kelox::driver::model
