// Table-driven checks shared by the families: each family's test file lists
// its settings as cases of these shapes (INSTANTIATE_TEST_SUITE_P); the
// checks themselves are in setting_cases.cpp.
#pragma once

#include <string>
#include <vector>

#include "support/driver_session.hpp"

namespace kelox::test {

// A real setting: both bounds go out with six decimals; anything outside,
// however little, and NaN are refused with the error and nothing is sent.
struct RealSetterCase {
  std::string name;
  ViStatus (*set)(ViSession, ViReal64);
  ViReal64 min, max;
  std::string minLine, maxLine;
  ViStatus error;
};

// A real getter: one query, the value behind the reply's header; a NULL
// output is refused before any I/O.
struct RealGetterCase {
  std::string name;
  ViStatus (*get)(ViSession, ViReal64*);
  std::string query, reply;
  ViReal64 expected;
  ViStatus nullError;
};

// A boolean setting: 0 and 1 send OFF and ON, anything else is refused;
// the reply's "ON" prefix reads as VI_TRUE, anything else as VI_FALSE.
struct BooleanCase {
  std::string name;
  ViStatus (*set)(ViSession, ViBoolean);
  ViStatus (*get)(ViSession, ViBoolean*);
  std::string header;
};

// A one-keyword setting: every index sends its keyword and every keyword
// reads back as its index (set is not used by the getter checks).
struct KeywordCase {
  std::string name;
  ViStatus (*set)(ViSession, ViInt32);
  ViStatus (*get)(ViSession, ViInt32*);
  std::string header;
  std::vector<std::string> keywords;
};

using RealSetterTest = SessionTestWith<RealSetterCase>;
using RealGetterTest = SessionTestWith<RealGetterCase>;
using BooleanSettingTest = SessionTestWith<BooleanCase>;
using KeywordSetterTest = SessionTestWith<KeywordCase>;
using KeywordGetterTest = SessionTestWith<KeywordCase>;

}  // namespace kelox::test
