// Table-driven scan cases: one conversion into a variable of a given type
// (preset, so that an untouched output shows), its value shown as text, and
// the input the scan left unread.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <type_traits>

#include "visa_format/format_fakes.hpp"

namespace kelox::test {

struct ScanOutcome {
  ViStatus status;
  std::string value;
};

struct ScanCase {
  const char* input;
  const char* format;
  ScanOutcome (*run)(kelox::visa::format::Source&, const char*);
  std::string value;  // the output afterwards, as text
  std::string rest;   // the input left unread
  ViStatus status = VI_SUCCESS;
};

template <typename T>
std::string shown(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  } else if constexpr (sizeof(T) == 1) {
    return std::to_string(static_cast<int>(value));
  } else {
    return std::to_string(value);
  }
}

inline void runScanCases(const ScanCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const ScanCase& c = cases[i];
    SCOPED_TRACE(std::string("input \"") + c.input + "\", format \"" + c.format + "\"");
    StringSource source(c.input);
    const ScanOutcome outcome = c.run(source, c.format);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(source.rest(), c.rest);
  }
}

}  // namespace kelox::test

// Scans into one variable of type T preset to init.
#define INTO(T, init)                                           \
  [](kelox::visa::format::Source& s, const char* f) {                 \
    T v = init;                                                 \
    const ViStatus st = kelox::test::scanFrom(s, f, &v);        \
    return kelox::test::ScanOutcome{st, kelox::test::shown(v)}; \
  }

// Scans into a 16-byte buffer preset to 15 '~' and a NUL; shows it up to its
// first NUL.
#define INTO_TEXT                                        \
  [](kelox::visa::format::Source& s, const char* f) {          \
    char v[16];                                          \
    std::memset(v, '~', 15);                             \
    v[15] = '\0';                                        \
    const ViStatus st = kelox::test::scanFrom(s, f, v);  \
    return kelox::test::ScanOutcome{st, std::string(v)}; \
  }

// Scans with '#': size preset to n before the same buffer; shows "text/size".
#define INTO_SIZED(n)                                                                 \
  [](kelox::visa::format::Source& s, const char* f) {                                       \
    char v[16];                                                                       \
    std::memset(v, '~', 15);                                                          \
    v[15] = '\0';                                                                     \
    int size = n;                                                                     \
    const ViStatus st = kelox::test::scanFrom(s, f, &size, v);                        \
    return kelox::test::ScanOutcome{st, std::string(v) + "/" + std::to_string(size)}; \
  }
