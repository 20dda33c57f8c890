// Lines and values stay the same when the process switches, after
// kelox_init, to a locale that writes a decimal comma.
#include <clocale>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// The locale belongs to the whole process, so it is put back after each test, even one that was
// skipped or failed. Otherwise later tests in the same process would run with a decimal comma.
class LocaleTest : public SessionTest {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    SessionTest::TearDown();
  }
};

TEST_F(LocaleTest, DecimalCommaLocaleChangesNothing) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "locale de_DE.UTF-8 missing (Debian package locales, then locale-gen)";
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');

  fake.on("USET?", "USET 12.500\n");
  fake.on("TDEF?", "TDEF -0.125\n");
  EXPECT_EQ(kelox::driver::setReal64Setting(vi, "USET", 12.5, 0.0, 60.0, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  // The value equals the lower limit, so the range includes its ends.
  EXPECT_EQ(kelox::driver::setReal64Setting(vi, "TDEF", 0.001, 0.001, 65.535, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  // 1234567 passes with both limits 0, so that pair does not confine the value to 0.
  EXPECT_EQ(kelox::driver::setInt32Setting(vi, "SEQ", 1234567, 0, 0, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  ViReal64 voltage = 0.0, time = 0.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &voltage, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "TDEF?", &time, VI_ERROR_PARAMETER2), VI_SUCCESS);
  // A reader that followed the locale would stop at the point and give 12 here.
  EXPECT_EQ(voltage, 12.5);
  EXPECT_EQ(time, -0.125);
  EXPECT_EQ(fake.lines(),
            (Lines{"USET 12.500000", "TDEF 0.001000", "SEQ 1234567", "USET?", "TDEF?"}));
}

}  // namespace
}  // namespace kelox::test
