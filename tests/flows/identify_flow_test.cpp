// Opening and the utilities around it: identification, revision, self-test,
// the error query and the reset defaults.
#include <cstring>
#include <string>

#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

TEST_P(FlowTest, OpensIdentifiedAndResetWithItsUtilities) {
  ViChar driver[256] = "";
  ViChar firmware[256] = "";
  ASSERT_STATUS(VI_SUCCESS, kelox_revision_query(vi, driver, firmware));
  EXPECT_STREQ(firmware, "1.00-SIM");
  EXPECT_GT(std::strlen(driver), 0u);

  ViInt16 selfTest = -1;
  ViChar unused[256];
  EXPECT_STATUS(VI_SUCCESS, kelox_self_test(vi, &selfTest, unused));
  EXPECT_EQ(selfTest, 0);
  EXPECT_EQ(errorNumber(), 0);

  // The reset at open left the defaults: output off, nothing set, wide windows.
  ViBoolean output = VI_TRUE;
  ViReal64 volts = -1.0, high = -1.0;
  ViInt32 mode = -1;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputState(vi, &output));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputMode(vi, &mode));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &volts));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageLimitValue(vi, KELOX_MAX, &high));
  EXPECT_EQ(output, VI_FALSE);
  EXPECT_EQ(mode, 0);  // OFF
  EXPECT_EQ(volts, 0.0);
  EXPECT_EQ(high, 60.0);
}

TEST_P(FlowTest, ResetPutsTheDefaultsBack) {
  EXPECT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, 12.0, 10.0, 20.0));
  EXPECT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, kelox_reset(vi));

  ViReal64 volts = -1.0, low = -1.0;
  ViBoolean output = VI_TRUE;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &volts));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageLimitValue(vi, KELOX_MIN, &low));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputState(vi, &output));
  EXPECT_EQ(volts, 0.0);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(output, VI_FALSE);
}

}  // namespace
}  // namespace kelox::flows
