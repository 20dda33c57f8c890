// Setups saved into the instrument's memories and recalled from them.
#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

struct Settings {
  double volts, voltsLow, voltsHigh, amps, ovpLevel;
  bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{" << s.volts << "," << s.voltsLow << "," << s.voltsHigh << "," << s.amps << ","
            << s.ovpLevel << "}";
}

void apply(ViSession vi, const Settings& s) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, s.volts, s.voltsLow, s.voltsHigh));
  ASSERT_STATUS(VI_SUCCESS, kelox_SetCurrentValue(vi, s.amps));
  ASSERT_STATUS(VI_SUCCESS, kelox_SetOvervoltageProtectionValue(vi, s.ovpLevel));
}

Settings read(ViSession vi) {
  Settings s{-1, -1, -1, -1, -1};
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &s.volts));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageLimitValue(vi, KELOX_MIN, &s.voltsLow));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageLimitValue(vi, KELOX_MAX, &s.voltsHigh));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetCurrentValue(vi, &s.amps));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvervoltageProtectionValue(vi, &s.ovpLevel));
  return s;
}

TEST_P(FlowTest, SetupsAreSavedAndRecalledByNumber) {
  const Settings first{7.5, 5.0, 10.0, 1.25, 12.0};
  const Settings last{48.0, 40.0, 50.0, 100.0, 55.0};
  ASSERT_NO_FATAL_FAILURE(apply(vi, first));
  ASSERT_STATUS(VI_SUCCESS, kelox_SaveSetup(vi, 1));
  ASSERT_NO_FATAL_FAILURE(apply(vi, last));
  ASSERT_STATUS(VI_SUCCESS, kelox_SaveSetup(vi, 12));

  ASSERT_STATUS(VI_SUCCESS, kelox_reset(vi));
  ASSERT_STATUS(VI_SUCCESS, kelox_RecallSetup(vi, 1));
  EXPECT_EQ(read(vi), first);
  ASSERT_STATUS(VI_SUCCESS, kelox_RecallSetup(vi, 12));
  EXPECT_EQ(read(vi), last);
  ASSERT_STATUS(VI_SUCCESS, kelox_RecallSetup(vi, 1));
  EXPECT_EQ(read(vi), first);
}

}  // namespace
}  // namespace kelox::flows
