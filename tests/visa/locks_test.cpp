// viLock/viUnlock between sessions of this process.
#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

// Three sessions on one fake instrument compete for its lock: a is the usual holder, while b and c
// are refused, wait or join. Refused I/O fails after the session's own 200 ms, whereas viLock
// waits for the time-out passed to it. The tests check the status codes, and one also checks which
// writes reached the instrument.
class Locks : public ::testing::Test {
 protected:
  // Declared before the sessions, because their initialisers use its resource name; it is also
  // destroyed after them.
  FakeInstrument fake;
  VisaSession a{fake.resource(), 200}, b{fake.resource(), 200}, c{fake.resource(), 200};
  void SetUp() override {
    ASSERT_EQ(a.openStatus, VI_SUCCESS);
    ASSERT_EQ(b.openStatus, VI_SUCCESS);
    ASSERT_EQ(c.openStatus, VI_SUCCESS);
  }
};

TEST_F(Locks, ExclusiveLockKeepsOthersOutUntilReleased) {
  ASSERT_EQ(viLock(a.vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(b.get<ViAccessMode>(VI_ATTR_RSRC_LOCK_STATE), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(a.write("A1\n"), VI_SUCCESS);
  EXPECT_EQ(b.write("B1\n"), VI_ERROR_RSRC_LOCKED);  // after b's 200 ms
  // Setting an attribute is refused like I/O, although reading the lock state above was allowed.
  EXPECT_EQ(b.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b.vi, VI_EXCLUSIVE_LOCK, 100, nullptr, nullptr), VI_ERROR_TMO);

  // Exclusive locks nest by count: this one raises it to 2. The first unlock leaves 1 and reports
  // the lock still held, the second frees it, and a third finds nothing to release.
  EXPECT_EQ(viLock(a.vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viUnlock(a.vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(b.write("B2\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(a.vi), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a.vi), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(b.write("B3\n"), VI_SUCCESS);
  // B1 and B2 were refused, so neither may have reached the instrument.
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"A1", "B3"}));
}

TEST_F(Locks, SharedLockAdmitsTheHoldersOfItsKey) {
  char keyA[VI_FIND_BUFLEN] = "", keyB[VI_FIND_BUFLEN] = "";
  ASSERT_EQ(viLock(a.vi, VI_SHARED_LOCK, 0, "bench-7", keyA), VI_SUCCESS);
  EXPECT_STREQ(keyA, "bench-7");
  // A different key does not join the shared lock; the request waits its 100 ms and times out.
  EXPECT_EQ(viLock(c.vi, VI_SHARED_LOCK, 100, "other", keyB), VI_ERROR_TMO);
  ASSERT_EQ(viLock(b.vi, VI_SHARED_LOCK, 0, keyA, keyB), VI_SUCCESS);
  EXPECT_STREQ(keyB, "bench-7");
  EXPECT_EQ(a.get<ViAccessMode>(VI_ATTR_RSRC_LOCK_STATE), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  EXPECT_EQ(a.write("A\n"), VI_SUCCESS);
  EXPECT_EQ(b.write("B\n"), VI_SUCCESS);
  EXPECT_EQ(c.write("C\n"), VI_ERROR_RSRC_LOCKED);
  // A holder may upgrade only when it shares with nobody.
  EXPECT_EQ(viLock(a.vi, VI_EXCLUSIVE_LOCK, 100, nullptr, nullptr), VI_ERROR_TMO);
  EXPECT_EQ(viUnlock(b.vi), VI_SUCCESS);
  EXPECT_EQ(viLock(a.vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  // The exclusive lock was taken on top of the shared one, so the first unlock falls back to
  // shared and the second releases it.
  EXPECT_EQ(viUnlock(a.vi), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(a.vi), VI_SUCCESS);
  EXPECT_EQ(c.write("C\n"), VI_SUCCESS);
}

TEST_F(Locks, GeneratedKeyAndBadRequests) {
  char key[VI_FIND_BUFLEN] = "";
  // With no key requested, one is generated and returned in key, which b can then use to join.
  ASSERT_EQ(viLock(a.vi, VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
  EXPECT_GT(std::strlen(key), 0u);
  char joined[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viLock(b.vi, VI_SHARED_LOCK, 0, key, joined), VI_SUCCESS);
  EXPECT_STREQ(joined, key);
  EXPECT_EQ(viLock(c.vi, 7, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
  EXPECT_EQ(viUnlock(c.vi), VI_ERROR_SESN_NLOCKED);
  // 300 characters do not fit a VI_FIND_BUFLEN buffer of 256; the key is rejected as invalid, not
  // reported as a time-out.
  const std::string longKey(300, 'k');
  EXPECT_EQ(viLock(c.vi, VI_SHARED_LOCK, 0, longKey.c_str(), joined), VI_ERROR_INV_ACCESS_KEY);
}

TEST_F(Locks, ClosingTheHolderReleasesItsLocks) {
  ASSERT_EQ(viLock(a.vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(b.write("B\n"), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(viClose(a.vi), VI_SUCCESS);
  EXPECT_EQ(b.write("B\n"), VI_SUCCESS);
}

TEST_F(Locks, OpenWithALockTakesIt) {
  ViSession d = VI_NULL, e = VI_NULL;
  ASSERT_EQ(viOpen(a.rm, fake.resource().c_str(), VI_EXCLUSIVE_LOCK, 0, &d), VI_SUCCESS);
  // The lock belongs to session d, so it keeps a out even though d was opened through a's resource
  // manager.
  EXPECT_EQ(a.write("A\n"), VI_ERROR_RSRC_LOCKED);
  // An open that cannot get its lock reports the resource as locked, where viLock would report a
  // time-out, and leaves no session to close.
  EXPECT_EQ(viOpen(a.rm, fake.resource().c_str(), VI_EXCLUSIVE_LOCK, 100, &e), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(e, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(viClose(d), VI_SUCCESS);
  EXPECT_EQ(a.write("A\n"), VI_SUCCESS);
}

}  // namespace
}  // namespace kelox::test
