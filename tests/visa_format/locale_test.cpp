// Numbers go through no process locale: with a locale whose decimal separator
// is a comma, print still writes a point and scan still reads one.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "visa_format/format_fakes.hpp"

namespace {

using kelox::test::printTo;
using kelox::test::scanFrom;
using kelox::test::StringSink;
using kelox::test::StringSource;

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      GTEST_SKIP() << "locale de_DE.UTF-8 is not installed"
                      " (Debian package locales, then locale-gen)";
    }
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(CommaLocale, PrintWritesAPoint) {
  StringSink sink;
  EXPECT_EQ(printTo(sink, "VOLT %f;%.2e;%g\n", 12.5, 1500.0, 0.25), VI_SUCCESS);
  EXPECT_EQ(sink.bytes, "VOLT 12.500000;1.50e+03;0.25\n");
}

TEST_F(CommaLocale, ScanReadsAPointAndStopsAtAComma) {
  StringSource source("USET 12.5\n");
  double value = -1;
  EXPECT_EQ(scanFrom(source, "%*s %lf", &value), VI_SUCCESS);
  EXPECT_EQ(value, 12.5);

  StringSource comma("12,5");
  float f = -1;
  EXPECT_EQ(scanFrom(comma, "%f", &f), VI_SUCCESS);
  EXPECT_EQ(f, 12.0f);
  EXPECT_EQ(comma.rest(), ",5");
}

}  // namespace
