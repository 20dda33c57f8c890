// kelox_reset, kelox_self_test and kelox_revision_query.
#include <time.h>

#include <chrono>
#include <cstring>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"
#include "support/interval_timer.hpp"

namespace kelox::test {
namespace {

using UtilityTest = SessionTest;
using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds threadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Correctness bounds, not speed checks: the instrument gets its 0.1 s, also
// while signals keep interrupting the wait, and the thread sleeps through it
// (a spin would spend the whole 0.1 s of processor time).
TEST_F(UtilityTest, ResetSleepsATenthOfASecond) {
  for (Signals signals : {Signals::none, Signals::every1ms}) {
    SCOPED_TRACE(signalsName(signals));
    IntervalTimer timer(signals);
    const auto start = Clock::now();
    const auto cpuStart = threadCpuTime();
    EXPECT_EQ(kelox_reset(vi), VI_SUCCESS);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_LT(threadCpuTime() - cpuStart, std::chrono::milliseconds(50));
    EXPECT_EQ(fake.lines(), Lines{"*RST"});
    fake.clearLines();
  }
}

TEST_F(UtilityTest, ResetKeepsStateCheckingAsItIs) {
  checkState(0x20);
  EXPECT_EQ(kelox_reset(vi), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(fake.lines(), (Lines{"*RST", "*ESR?"}));
}

TEST(BusyWait, ZeroOrNegativeReturnsAtOnceAndShortWaitsAreWhole) {
  EXPECT_EQ(kelox::driver::waitSeconds(0.0), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::waitSeconds(-1.0), VI_SUCCESS);
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(kelox::driver::waitSeconds(0.003), VI_SUCCESS);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3));
  }
}

TEST_F(UtilityTest, SelfTestResult) {
  fake.on("*TST?", "TST 0\n");
  ViInt16 result = -1;
  char message[256] = "caller's text";
  EXPECT_EQ(kelox_self_test(vi, &result, message), VI_SUCCESS);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(message, "caller's text");

  fake.on("*TST?", "TST 65539\n");  // low 16 bits
  EXPECT_EQ(kelox_self_test(vi, &result, message), VI_SUCCESS);
  EXPECT_EQ(result, 3);

  // NULL result: the query still goes out.
  fake.clearLines();
  EXPECT_EQ(kelox_self_test(vi, nullptr, message), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{"*TST?"});
}

TEST_F(UtilityTest, SelfTestWithoutNumberWritesNothing) {
  ViInt16 result = -1;
  fake.once("*TST?", "TST FAIL\n");
  EXPECT_EQ(kelox_self_test(vi, &result, nullptr), VI_ERROR_INSTR_INTERPRETING_RESPONSE);
  fake.once("*TST?", "TST " + std::string(80, '1') + "\n");
  EXPECT_EQ(kelox_self_test(vi, &result, nullptr), KELOX_WARNING_SMALL_BUFFER);
  EXPECT_EQ(result, -1);
}

TEST_F(UtilityTest, RevisionQuery) {
  checkState(0x20);  // would fail any checked exchange: none is made
  fake.on("*IDN?", "IDN OTHER MAKER,PS 8000,12345,V1.07 2019\r\n");
  char driver[256], firmware[256];
  EXPECT_EQ(kelox_revision_query(vi, driver, firmware), VI_SUCCESS);
  EXPECT_STREQ(driver, "Rev 1.0, 09/2007, CVI 8.0");
  EXPECT_STREQ(firmware, "V1.07 2019");
  EXPECT_EQ(fake.lines(), Lines{"*IDN?"});
}

TEST_F(UtilityTest, RevisionQueryBoundsTheFirmwareField) {
  fake.on("*IDN?", "IDN M,PS,1," + std::string(400, 'F') + "\n");
  char driver[256];
  char firmware[300];
  std::memset(firmware, '#', sizeof firmware);
  EXPECT_EQ(kelox_revision_query(vi, driver, firmware), VI_SUCCESS);
  EXPECT_EQ(std::strlen(firmware), 255u);
  EXPECT_EQ(firmware[256], '#');
}

TEST_F(UtilityTest, RevisionQueryRefusesNullBuffersUnsent) {
  char text[256];
  EXPECT_EQ(kelox_revision_query(vi, nullptr, text), VI_ERROR_PARAMETER2);
  EXPECT_EQ(kelox_revision_query(vi, text, nullptr), VI_ERROR_PARAMETER3);
  EXPECT_EQ(kelox_revision_query(vi, nullptr, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines{});
}

}  // namespace
}  // namespace kelox::test
