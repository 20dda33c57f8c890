// The command-line builder: exact text for each conversion, and refusal
// (an empty line) for everything that does not fit or does not match.
#include "core/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

std::string format(const char* fmt, std::initializer_list<kelox::driver::FormatArg> args,
                   std::size_t capacity = 256) {
  std::string out(capacity, '#');
  if (!kelox::driver::formatLine(out.data(), capacity, fmt, args)) {
    EXPECT_EQ(out[0], '\0') << "a refused line must leave the buffer empty";
    return "<refused>";
  }
  return out.c_str();
}

TEST(FormatLine, Conversions) {
  EXPECT_EQ(format("%s %ld", {"SEQ", 12L}), "SEQ 12");
  EXPECT_EQ(format("%s %ld", {"X", -2147483647L - 1}), "X -2147483648");
  EXPECT_EQ(format("%ld", {0L}), "0");
  EXPECT_EQ(format("%ld", {std::numeric_limits<long>::min()}), "-9223372036854775808");
  EXPECT_EQ(format("%s %f", {"USET", 12.5}), "USET 12.500000");
  EXPECT_EQ(format("%s %f", {"USET", -0.25}), "USET -0.250000");
  EXPECT_EQ(format("%s %f", {"T", 65.535}), "T 65.535000");
  EXPECT_EQ(format("%s %f", {"T", 0.0000015}), "T 0.000002");  // rounds to six decimals
  EXPECT_EQ(format("%s %f", {"T", 1e20}), "T 100000000000000000000.000000");
  EXPECT_EQ(format("%s %f", {"T", std::nan("")}), "T nan");
  EXPECT_EQ(format("%s,%s %d%%", {"A", "B"}), "<refused>");  // %d is not a conversion here
  EXPECT_EQ(format("100%% %s", {"ON"}), "100% ON");
  EXPECT_EQ(format("*RST", {}), "*RST");
}

// The same text as the C library's "%f" in the "C" locale (the test process
// runs in it), rounding included.
TEST(FormatLine, RealsMatchCLocalePrintf) {
  const double values[] = {0.0,    -0.0,   0.1,    1.0 / 3.0, 2.5e-7,        4.9999995, 59.9999995,
                           65.535, 4000.0, -180.0, 1e-300,    123456789.125, 0.0000005, 1e15 + 0.3};
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", v);
    EXPECT_EQ(format("%f", {v}), expected) << v;
  }
}

TEST(FormatLine, RefusesMismatchesAndOverflow) {
  EXPECT_EQ(format("%s %ld", {"X", 1.5}), "<refused>");  // real for %ld
  EXPECT_EQ(format("%s %f", {"X", 1L}), "<refused>");    // integer for %f
  EXPECT_EQ(format("%s", {static_cast<const char*>(nullptr)}), "<refused>");
  EXPECT_EQ(format("%s %s", {"X"}), "<refused>");    // too few arguments
  EXPECT_EQ(format("%s", {"X", "Y"}), "<refused>");  // too many
  EXPECT_EQ(format("%s %", {"X"}), "<refused>");     // dangling percent
  // Capacity counts the terminating NUL: 4 characters need 5 bytes.
  EXPECT_EQ(format("%s", {"ABCD"}, 5), "ABCD");
  EXPECT_EQ(format("%s", {"ABCDE"}, 5), "<refused>");
  EXPECT_EQ(format("%ld", {123456L}, 6), "<refused>");
  EXPECT_EQ(format("%f", {1.0}, 9), "1.000000");
  EXPECT_EQ(format("%f", {10.0}, 9), "<refused>");
}

}  // namespace
