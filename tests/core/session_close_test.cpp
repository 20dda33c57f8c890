// kelox_close: the connection and both sessions closed; a handle that is no
// open session refused with VISA's error and nothing closed.
#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

TEST(Close, ClosesConnectionAndBothSessions) {
  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RM_SESSION, &rm), VI_SUCCESS);
  EXPECT_TRUE(fake.connected());

  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
  EXPECT_TRUE(disconnectedSoon(fake));
  EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(kelox_close(vi), VI_ERROR_INV_OBJECT);  // already closed
}

TEST(Close, BadHandleIsRefusedAndClosesNothing) {
  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  EXPECT_EQ(kelox_close(VI_NULL), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(kelox_close(0x7FFFFFF0), VI_ERROR_INV_OBJECT);
  // The open session is untouched.
  EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT ON"), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{"OUTPUT ON"});
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace kelox::test
