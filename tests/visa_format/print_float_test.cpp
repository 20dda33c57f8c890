// print: floating-point conversions, exact cases and a comparison with the C
// library's printf (in the C locale) over values and formats that exercise
// rounding, the %g choice of notation and the '#' forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "visa_format/format_fakes.hpp"

namespace {

using kelox::test::printTo;
using kelox::test::StringSink;

std::string printed(const char* format, double value) {
  StringSink sink;
  EXPECT_EQ(printTo(sink, format, value), VI_SUCCESS) << format;
  return sink.bytes;
}

TEST(PrintFloat, ExactCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* format;
    double value;
    const char* expected;
  } const cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%f", -0.5, "-0.500000"},
      {"%lf", 2.0, "2.000000"},
      {"%.2f", 2.675, "2.67"},  // the double just below 2.675
      {"%.0f", 2.5, "2"},
      {"%#.0f", 3.0, "3."},
      {"%010.3f", -3.14159, "-00003.142"},
      {"%-10.2f|", 3.14159, "3.14      |"},
      {"%+.1e", 0.0, "+0.0e+00"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%E", 0.00012, "1.200000E-04"},
      {"%#.0e", 5.0, "5.e+00"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 1e-5, "1e-05"},
      {"%g", 123456789.0, "1.23457e+08"},
      {"%G", 1e-10, "1E-10"},
      {"%#g", 1.0, "1.00000"},
      {"%#.3g", 100.0, "100."},
      {"%#g", 999999.5, "1.00000e+06"},  // rounds up into the next decade, zeros kept
      {"%f", 1e20, "100000000000000000000.000000"},
      {"%f", inf, "inf"},
      {"%f", -inf, "-inf"},
      {"%+E", inf, "+INF"},
      {"%f", nan, "nan"},
      {"%f", -nan, "nan"},
      {"%F", nan, "NAN"},
      {"%05f", inf, "  inf"},  // the 0 flag pads infinity with blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed(c.format, c.value), c.expected) << c.format;
  }
}

TEST(PrintFloat, PrecisionBeyondTheDigitsOfADouble) {
  EXPECT_EQ(printed("%.1100f", 1.0), "1." + std::string(1100, '0'));
  EXPECT_EQ(printed("%.900e", 1.0), "1." + std::string(900, '0') + "e+00");
  EXPECT_EQ(printed("%.900g", 0.5), "0.5");
}

TEST(PrintFloat, AgreesWithTheCLibrary) {
  const double values[] = {0.0,         -0.0,      1.0,        0.1,      2.5,   -1e-5,
                           1e-4,        9.9999e-5, 123456.789, 999999.5, 1e300, 4.9e-324,
                           0.000012345, 9.999999,  1e15,       -123.456};
  const char* formats[] = {"%f",    "%.0f",    "%.3e",     "%g",      "%.10g", "%#g",
                           "%#.0e", "%+12.4f", "%-12.3g|", "%012.2e", "%G",    "% .1f",
                           "%#.2g", "%.17g",   "%.1080f",  "%.800e"};
  for (const char* format : formats) {
    for (double value : values) {
      // This C library drops the zeros that '#' keeps here ("1.e+06").
      if (std::string(format) == "%#g" && value == 999999.5) continue;
      char expected[2048];
      std::snprintf(expected, sizeof expected, format, value);
      EXPECT_EQ(printed(format, value), expected) << format << " of " << value;
    }
  }
}

}  // namespace
