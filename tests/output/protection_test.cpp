// Protection levels, delays and states.
#include "output/setting_cases.hpp"

namespace kelox::test {
namespace {

// Supplies the protection settings to the shared setter, getter and boolean suites, so this code
// is tables only. The setter rows give the lowest and highest accepted value with the exact line
// for each, sent with six decimals. The same limits decide the protection cases of the composites:
// a level of 2.0 fails there because the range starts at 3.0, and a delay of 70.0 because it ends
// at 65.535.
INSTANTIATE_TEST_SUITE_P(
    Protection, RealSetterTest,
    ::testing::Values(
        RealSetterCase{"OvervoltageLevel", kelox_SetOvervoltageProtectionValue, 3.0, 80.0,
                       "OVSET 3.000000", "OVSET 80.000000", VI_ERROR_PARAMETER2},
        RealSetterCase{"OvervoltageDelay", kelox_SetOvervoltageProtectionDelay, 0.0, 65.535,
                       "OV_DELAY 0.000000", "OV_DELAY 65.535000", VI_ERROR_PARAMETER2},
        RealSetterCase{"OvercurrentLevel", kelox_SetOvercurrentProtectionValue, 3.0, 240.0,
                       "OCSET 3.000000", "OCSET 240.000000", VI_ERROR_PARAMETER2},
        RealSetterCase{"OvercurrentDelay", kelox_SetOvercurrentProtectionDelay, 0.0, 65.535,
                       "OC_DELAY 0.000000", "OC_DELAY 65.535000", VI_ERROR_PARAMETER2}),
    CaseName{});

// The scripted replies repeat the header and carry three decimals, unlike the six that are sent.
// The value is the second parameter of each function, hence the error code.
INSTANTIATE_TEST_SUITE_P(
    Protection, RealGetterTest,
    ::testing::Values(RealGetterCase{"OvervoltageLevel", kelox_GetOvervoltageProtectionValue,
                                     "OVSET?", "OVSET 66.000\n", 66.0, VI_ERROR_PARAMETER2},
                      RealGetterCase{"OvervoltageDelay", kelox_GetOvervoltageProtectionDelay,
                                     "OV_DELAY?", "OV_DELAY 0.500\n", 0.5, VI_ERROR_PARAMETER2},
                      RealGetterCase{"OvercurrentLevel", kelox_GetOvercurrentProtectionValue,
                                     "OCSET?", "OCSET 200.000\n", 200.0, VI_ERROR_PARAMETER2},
                      RealGetterCase{"OvercurrentDelay", kelox_GetOvercurrentProtectionDelay,
                                     "OC_DELAY?", "OC_DELAY 65.535\n", 65.535,
                                     VI_ERROR_PARAMETER2}),
    CaseName{});

// OVP and OCP are the on/off switches, separate from the levels and delays above; the composites
// send the same headers as their last step.
INSTANTIATE_TEST_SUITE_P(
    Protection, BooleanSettingTest,
    ::testing::Values(BooleanCase{"Overvoltage", kelox_SetOvervoltageProtectionState,
                                  kelox_GetOvervoltageProtectionState, "OVP"},
                      BooleanCase{"Overcurrent", kelox_SetOvercurrentProtectionState,
                                  kelox_GetOvercurrentProtectionState, "OCP"}),
    CaseName{});

}  // namespace
}  // namespace kelox::test
