// The output into the simulator's load resistor, as the demo's sweep sees it.
#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

// The demo's sweep: CV while the load takes less than the current limit, CC
// from there on, with the measured values of the load.
TEST_P(FlowTest, OutputGoesFromConstantVoltageToConstantCurrent) {
  struct Row {
    double setVolts, volts, amps, watts;
    ViInt32 mode;  // 1 CV, 2 CC
  };
  const Row rows[] = {
      {5.0, 5.0, 0.5, 2.5, 1}, {20.0, 20.0, 2.0, 40.0, 1}, {25.0, 20.0, 2.0, 40.0, 2}};
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureCurrent(vi, 2.0, 0.0, 5.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.setVolts);
    ASSERT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, r.setVolts));
    ViReal64 volts = -1.0, amps = -1.0, watts = -1.0;
    ViInt32 mode = -1;
    EXPECT_STATUS(VI_SUCCESS, kelox_measOutVolt(vi, &volts));
    EXPECT_STATUS(VI_SUCCESS, kelox_measOutCurr(vi, &amps));
    EXPECT_STATUS(VI_SUCCESS, kelox_measOutPower(vi, &watts));
    EXPECT_STATUS(VI_SUCCESS, kelox_GetOutputMode(vi, &mode));
    EXPECT_EQ(volts, r.volts);
    EXPECT_EQ(amps, r.amps);
    EXPECT_EQ(watts, r.watts);
    EXPECT_EQ(mode, r.mode);
  }
}

}  // namespace
}  // namespace kelox::flows
