// Misuse of one session from two threads is unsupported but never unsafe:
// a record outlives every call inside it, a second close is refused, a close
// ends a call blocked without a time-out, and the record does not depend on
// what the caller leaves in VI_ATTR_USER_DATA or on the resource manager
// session staying open. Run under the asan and tsan presets.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

ViSession openOn(const FakeInstrument& fake) {
  ViSession vi = VI_NULL;
  EXPECT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  return vi;
}

TEST(SessionSafety, TwoThreadsClosingOneSessionCloseItOnce) {
  for (int round = 0; round < 20; ++round) {
    FakeInstrument fake;
    const ViSession vi = openOn(fake);
    std::atomic<bool> go{false};
    ViStatus statuses[2] = {};
    std::vector<std::thread> closers;
    for (ViStatus& status : statuses) {
      closers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        status = kelox_close(vi);
      });
    }
    go = true;
    for (auto& t : closers) t.join();
    const int succeeded = (statuses[0] == VI_SUCCESS) + (statuses[1] == VI_SUCCESS);
    EXPECT_EQ(succeeded, 1) << hexStatus(statuses[0]) << " " << hexStatus(statuses[1]);
    for (ViStatus status : statuses)
      if (status != VI_SUCCESS) {
        EXPECT_EQ(hexStatus(status), hexStatus(VI_ERROR_INV_OBJECT));
      }
    EXPECT_STATUS(VI_ERROR_INV_OBJECT, kelox_close(vi));
  }
}

// With state checking on, a typed get checks the event status twice, the
// second time after its reply: the close lands inside calls at every point.
TEST(SessionSafety, CloseRacingAGetterLeavesNoDanglingRecord) {
  for (int round = 0; round < 10; ++round) {
    FakeInstrument fake;
    fake.on("USET?", "USET 1.500\n");
    fake.esr(0);
    const ViSession vi = openOn(fake);
    ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
    std::atomic<int> calls{0};
    std::thread getter([&] {
      ViReal64 value = 0.0;
      // Ends with the first failure: the session is gone.
      while (kelox_GetVoltageValue(vi, &value) >= VI_SUCCESS) ++calls;
    });
    while (calls < 1 + round) std::this_thread::yield();
    EXPECT_STATUS(VI_SUCCESS, kelox_close(vi));
    getter.join();
    EXPECT_STATUS(VI_ERROR_INV_OBJECT, kelox_close(vi));
  }
}

TEST(SessionSafety, CloseEndsACallBlockedWithoutTimeOut) {
  FakeInstrument fake;  // "USET?" has no answer
  const ViSession vi = openOn(fake);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  auto blocked = std::async(std::launch::async, [vi] {
    ViReal64 value = -1.0;
    return kelox_GetVoltageValue(vi, &value);
  });
  ASSERT_EQ(fake.waitLines(1), Lines{"USET?"});
  auto closed = std::async(std::launch::async, [vi] { return kelox_close(vi); });
  // Generous bounds: they catch a hang, they do not measure speed.
  const bool closeEnded = closed.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(closeEnded) << "kelox_close waited for the blocked call";
  if (!closeEnded) fake.dropConnection();  // frees both threads
  EXPECT_EQ(closed.get(), VI_SUCCESS);
  EXPECT_LT(blocked.get(), VI_SUCCESS);
}

TEST(SessionSafety, RecordIsFreedAfterTheResourceManagerWasClosed) {
  FakeInstrument fake;
  const ViSession vi = openOn(fake);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RM_SESSION, &rm), VI_SUCCESS);
  ASSERT_EQ(viClose(rm), VI_SUCCESS);  // closes the instrument session too
  // The session is gone, as VISA reports; the driver's record is freed all
  // the same (the leak checker of the asan preset sees it otherwise).
  EXPECT_STATUS(VI_ERROR_INV_OBJECT, kelox_close(vi));
  EXPECT_STATUS(VI_ERROR_INV_OBJECT, kelox_close(vi));
  ViReal64 value = 0.0;
  EXPECT_STATUS(VI_ERROR_INV_OBJECT, kelox_GetVoltageValue(vi, &value));
}

// VI_ATTR_USER_DATA of a driver session belongs to the driver; a caller who
// writes it anyway cannot make the driver follow the pointer.
TEST(SessionSafety, OverwrittenUserDataIsNotFollowed) {
  FakeInstrument fake;
  fake.esr(0);
  const ViSession vi = openOn(fake);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0x10), VI_SUCCESS);
  EXPECT_STATUS(VI_SUCCESS, kelox_errorCheckState(vi, VI_TRUE));
  EXPECT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 1.0));
  EXPECT_EQ(fake.lines(), (Lines{"USET 1.000000", "*ESR?"}));
  EXPECT_STATUS(VI_SUCCESS, kelox_close(vi));
}

}  // namespace
}  // namespace kelox::test
