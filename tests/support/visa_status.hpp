// Statuses compare exactly and print as hexadecimal.
#pragma once

#include <visa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelox::test {

// The cast to unsigned gives %X the type it expects, as error statuses are negative: VI_ERROR_TMO
// prints as 0xBFFF0015. The text takes 11 bytes with its terminator.
inline std::string hexStatus(ViStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace kelox::test

// Evaluates the call once; a mismatch is recorded and the test goes on.
#define EXPECT_STATUS(expected, call)                                                       \
  do {                                                                                      \
    const ViStatus got_ = (call);                                                           \
    EXPECT_EQ(::kelox::test::hexStatus(got_), ::kelox::test::hexStatus(expected)) << #call; \
  } while (0)
// A mismatch returns from the enclosing function, so use this only where that function returns
// void.
#define ASSERT_STATUS(expected, call)                                                       \
  do {                                                                                      \
    const ViStatus got_ = (call);                                                           \
    ASSERT_EQ(::kelox::test::hexStatus(got_), ::kelox::test::hexStatus(expected)) << #call; \
  } while (0)
