// Protection trips as kelox_actProtectionStatus reports them: the level is
// exceeded, nothing happens until the delay has passed on the simulated
// clock, then the output is off and the tripped protection's bit is set.
#include <string>

#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

constexpr int conditionOcpTripped = 8, conditionOvpTripped = 16, conditionOutputOn = 32;
constexpr double tripDelay = 0.5;

struct Trip {
  std::string what;
  double loadOhms, volts, amps, ovpLevel, ocpLevel;
  bool ovp, ocp;  // which one trips
};

// Both protections are on with the same delay; one of them is exceeded.
const Trip trips[] = {
    {"over-voltage: 12 V against a level of 8 V", 10.0, 12.0, 5.0, 8.0, 100.0, true, false},
    {"over-current: 5 A into 1 ohm against a level of 3 A", 1.0, 5.0, 10.0, 40.0, 3.0, false, true},
};

TEST_P(FlowTest, ProtectionTripsAfterItsDelayAndSwitchesTheOutputOff) {
  for (const Trip& t : trips) {
    SCOPED_TRACE(t.what);
    load(t.loadOhms);
    ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, t.volts, 0.0, 60.0));
    ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureCurrent(vi, t.amps, 0.0, 180.0));
    ASSERT_STATUS(VI_SUCCESS,
                  kelox_ConfigureOvervoltageProtection(vi, VI_TRUE, t.ovpLevel, tripDelay));
    ASSERT_STATUS(VI_SUCCESS,
                  kelox_ConfigureOvercurrentProtection(vi, VI_TRUE, t.ocpLevel, tripDelay));
    ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));

    ViBoolean ovp = VI_TRUE, ocp = VI_TRUE, output = VI_FALSE;
    advance(tripDelay * 0.8);
    EXPECT_STATUS(VI_SUCCESS, kelox_actProtectionStatus(vi, &ovp, &ocp));
    EXPECT_EQ(ovp, VI_FALSE);
    EXPECT_EQ(ocp, VI_FALSE);
    EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputState(vi, &output));
    EXPECT_EQ(output, VI_TRUE);

    advance(tripDelay * 0.4);
    EXPECT_STATUS(VI_SUCCESS, kelox_actProtectionStatus(vi, &ovp, &ocp));
    EXPECT_EQ(ovp, t.ovp ? VI_TRUE : VI_FALSE);
    EXPECT_EQ(ocp, t.ocp ? VI_TRUE : VI_FALSE);
    ViInt32 mode = -1, condition = -1;
    EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputState(vi, &output));
    EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputMode(vi, &mode));
    EXPECT_STATUS(VI_SUCCESS, kelox_getStatusRegister(vi, KELOX_REG_A_COND, &condition));
    EXPECT_EQ(output, VI_FALSE);
    EXPECT_EQ(mode, 0);  // OFF
    EXPECT_EQ(condition & (conditionOvpTripped | conditionOcpTripped | conditionOutputOn),
              (t.ovp ? conditionOvpTripped : 0) | (t.ocp ? conditionOcpTripped : 0));

    // Raise the level out of the way: switching on again re-arms it.
    ASSERT_STATUS(VI_SUCCESS, kelox_SetOvervoltageProtectionValue(vi, 80.0));
    ASSERT_STATUS(VI_SUCCESS, kelox_SetOvercurrentProtectionValue(vi, 240.0));
    ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));
    advance(tripDelay * 2);
    EXPECT_STATUS(VI_SUCCESS, kelox_actProtectionStatus(vi, &ovp, &ocp));
    EXPECT_EQ(ovp, VI_FALSE);
    EXPECT_EQ(ocp, VI_FALSE);
    EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputState(vi, &output));
    EXPECT_EQ(output, VI_TRUE);
    ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_FALSE));
  }
}

}  // namespace
}  // namespace kelox::flows
