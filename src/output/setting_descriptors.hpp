// One-value settings of the output family, each described by its command
// header, its query and its range or keyword table, and the calls that hand
// such a description to the frame's setting helpers.
#pragma once

#include "frame/settings.hpp"

namespace kelox::output {

// The strings are held as pointers, not copied, so they must outlive the descriptor; string
// literals do.
struct RealSetting {
  const char* header;
  const char* query;
  ViReal64 min;
  ViReal64 max;
};

struct Int32Setting {
  const char* header;
  const char* query;
  ViInt32 min;
  ViInt32 max;
};

struct BooleanSetting {
  const char* header;
  const char* query;
};

// The position in keywords is the value the caller sees. The header may be null for a setting that
// is only queried.
struct KeywordSetting {
  const char* header;
  const char* query;
  KeywordTable keywords;
};

// The overload is picked by the descriptor type, so the value converts to that overload's
// parameter; code is the error the exported function wants for its value parameter.
inline ViStatus setSetting(ViSession vi, const RealSetting& s, ViReal64 value,
                           ViStatus code) noexcept {
  return kelox_setReal64Setting(vi, s.header, value, s.min, s.max, code);
}
inline ViStatus getSetting(ViSession vi, const RealSetting& s, ViReal64* output,
                           ViStatus code) noexcept {
  return kelox_getReal64Setting(vi, s.query, output, code);
}

inline ViStatus setSetting(ViSession vi, const Int32Setting& s, ViInt32 value,
                           ViStatus code) noexcept {
  return kelox_setInt32Setting(vi, s.header, value, s.min, s.max, code);
}
// No bounds are passed on reading, so a reply outside min and max is not refused at this level.
inline ViStatus getSetting(ViSession vi, const Int32Setting& s, ViInt32* output,
                           ViStatus code) noexcept {
  return kelox_getInt32Setting(vi, s.query, output, code);
}

inline ViStatus setSetting(ViSession vi, const BooleanSetting& s, ViBoolean value,
                           ViStatus code) noexcept {
  return kelox_setBooleanSetting(vi, s.header, value, code);
}
inline ViStatus getSetting(ViSession vi, const BooleanSetting& s, ViBoolean* output,
                           ViStatus code) noexcept {
  return kelox_getBooleanSetting(vi, s.query, output, code);
}

inline ViStatus setSetting(ViSession vi, const KeywordSetting& s, ViInt32 index,
                           ViStatus code) noexcept {
  return kelox_setKeywordSetting(vi, s.header, index, s.keywords, code);
}
// The table goes along in both directions: here it turns the reply's keyword into an index.
inline ViStatus getSetting(ViSession vi, const KeywordSetting& s, ViInt32* output,
                           ViStatus code) noexcept {
  return kelox_getKeywordSetting(vi, s.query, output, s.keywords, code);
}

}  // namespace kelox::output
