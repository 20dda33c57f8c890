// A viWrite + viRead round trip reuses the session's buffers: no heap
// allocation on the calling thread. This program counts operator new calls
// made by the thread under test (the fake instrument's thread is not counted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelox::test {
namespace {

TEST(HotPath, QueryRoundTripAllocatesNothing) {
  FakeInstrument fake;
  fake.on("MEAS:VOLT?", "UOUT 12.345\n");
  counting = true;
  VisaSession s(fake.resource());
  counting = false;
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  ASSERT_GT(allocations, 0);  // the counter sees the library's allocations (opening allocates)
  allocations = 0;
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  const ViByte query[] = "MEAS:VOLT?\n";
  ViByte reply[64];
  ViUInt32 n = 0;
  auto roundTrip = [&] {
    EXPECT_EQ(viWrite(s.vi, query, sizeof query - 1, &n), VI_SUCCESS);
    EXPECT_EQ(viRead(s.vi, reply, sizeof reply, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), n), "UOUT 12.345\n");
  };
  roundTrip();  // warm up
  counting = true;
  for (int i = 0; i < 50; ++i) {
    ViUInt32 w = 0, r = 0;
    viWrite(s.vi, query, sizeof query - 1, &w);
    viRead(s.vi, reply, sizeof reply, &r);
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  roundTrip();
}

}  // namespace
}  // namespace kelox::test
