// The Configure composites: their exact line sequences, which parameter a
// bad argument is blamed on, and that a failing exchange stops them. Nothing
// sent before the failing step is undone.
#include <cmath>
#include <functional>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Runs the driver's Configure calls against the scripted fake and compares both the returned
// status and the exact lines the fake recorded. Small helpers bind the arguments into a closure
// that still needs a session, so one table row holds a whole call. The first suite runs without
// state checking and shows where a bad argument stops the sequence. The second turns checking on
// and scripts an instrument error after a chosen step. Both suites share the helpers and take vi
// and fake from the session fixture.
struct CompositeCase {
  std::string name;
  // A std::function is needed because the helpers return capturing lambdas, each of its own type,
  // which cannot become plain function pointers.
  std::function<ViStatus(ViSession)> call;
  // The lines expected up to the refused step. A refused step sends nothing, so its own line is
  // missing here, while the lines before it stay.
  std::vector<std::string> lines;
  ViStatus status;
};

using CompositeTest = SessionTestWith<CompositeCase>;

TEST_P(CompositeTest, SendsItsStepsInOrderAndBlamesTheRightParameter) {
  const CompositeCase& c = GetParam();
  // The call has to run before the lines are compared. Both checks are EXPECT, so a wrong status
  // does not hide a wrong sequence.
  EXPECT_EQ(c.call(vi), c.status);
  EXPECT_EQ(fake.lines(), c.lines);
}

// Captures by value because the closure is stored in the case and runs long after this helper has
// returned; references to the arguments would dangle. Counting vi as parameter 1, set is 2, low is
// 3 and high is 4.
auto voltage(ViReal64 set, ViReal64 low, ViReal64 high) {
  return [=](ViSession vi) { return kelox_ConfigureVoltage(vi, set, low, high); };
}
auto current(ViReal64 set, ViReal64 low, ViReal64 high) {
  return [=](ViSession vi) { return kelox_ConfigureCurrent(vi, set, low, high); };
}
// The arguments follow the driver's parameter order (state 2, level 3, delay 4), which is not the
// sending order: level, then delay, then state. A bad state is therefore noticed last, after two
// lines have gone out.
auto ovp(ViBoolean state, ViReal64 level, ViReal64 delay) {
  return
      [=](ViSession vi) { return kelox_ConfigureOvervoltageProtection(vi, state, level, delay); };
}
auto ocp(ViBoolean state, ViReal64 level, ViReal64 delay) {
  return
      [=](ViSession vi) { return kelox_ConfigureOvercurrentProtection(vi, state, level, delay); };
}
// sset is parameter 4 but is sent and checked first; uext and iext follow together on one
// ANALOG_IN line.
auto signalOutput(ViInt32 uext, ViInt32 iext, ViBoolean sset) {
  return [=](ViSession vi) { return kelox_ConfigureSignalOutputState(vi, uext, iext, sset); };
}

// Comparisons with NaN are false, so a range test that only asks "below minimum or above maximum"
// would let it through. The NaN cases pin that it is refused.
const double nan = std::nan("");

// The window is first opened to the full range, the set point moves to low, and then the limits
// close in. With 12, 10, 14 the set point is 10 while UL_L goes to 10 and UL_H to 14, so it stays
// inside throughout, and USET 12 comes last. Low is first used as a set point, so a bad low
// returns VI_ERROR_PARAMETER2 just as a bad set does; the lines tell them apart: two for low 70,
// five for set 70.
INSTANTIATE_TEST_SUITE_P(
    Steps, CompositeTest,
    ::testing::Values(
        CompositeCase{"Voltage",
                      voltage(12.0, 10.0, 14.0),
                      {"UL_H 60.000000", "UL_L 0.000000", "USET 10.000000", "UL_L 10.000000",
                       "UL_H 14.000000", "USET 12.000000"},
                      VI_SUCCESS},
        CompositeCase{"VoltageLowOutside",
                      voltage(12.0, 70.0, 20.0),
                      {"UL_H 60.000000", "UL_L 0.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"VoltageLowNaN",
                      voltage(12.0, nan, 20.0),
                      {"UL_H 60.000000", "UL_L 0.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"VoltageHighOutside",
                      voltage(12.0, 10.0, 70.0),
                      {"UL_H 60.000000", "UL_L 0.000000", "USET 10.000000", "UL_L 10.000000"},
                      VI_ERROR_PARAMETER4},
        CompositeCase{"VoltageSetOutside",
                      voltage(70.0, 10.0, 20.0),
                      {"UL_H 60.000000", "UL_L 0.000000", "USET 10.000000", "UL_L 10.000000",
                       "UL_H 20.000000"},
                      VI_ERROR_PARAMETER2},
        // The driver does not compare the three values with each other.
        CompositeCase{"VoltageWindowInverted",
                      voltage(15.0, 20.0, 10.0),
                      {"UL_H 60.000000", "UL_L 0.000000", "USET 20.000000", "UL_L 20.000000",
                       "UL_H 10.000000", "USET 15.000000"},
                      VI_SUCCESS},
        CompositeCase{"Current",
                      current(150.0, 100.0, 170.0),
                      {"IL_H 180.000000", "IL_L 0.000000", "ISET 100.000000", "IL_L 100.000000",
                       "IL_H 170.000000", "ISET 150.000000"},
                      VI_SUCCESS},
        CompositeCase{"CurrentLowOutside",
                      current(150.0, -0.5, 170.0),
                      {"IL_H 180.000000", "IL_L 0.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"CurrentHighOutside",
                      current(150.0, 100.0, 180.5),
                      {"IL_H 180.000000", "IL_L 0.000000", "ISET 100.000000", "IL_L 100.000000"},
                      VI_ERROR_PARAMETER4},
        CompositeCase{"CurrentSetNaN",
                      current(nan, 100.0, 170.0),
                      {"IL_H 180.000000", "IL_L 0.000000", "ISET 100.000000", "IL_L 100.000000",
                       "IL_H 170.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"Overvoltage",
                      ovp(VI_TRUE, 50.0, 1.0),
                      {"OVSET 50.000000", "OV_DELAY 1.000000", "OVP ON"},
                      VI_SUCCESS},
        CompositeCase{"OvervoltageLevelOutside", ovp(VI_TRUE, 2.0, 1.0), {}, VI_ERROR_PARAMETER3},
        CompositeCase{"OvervoltageDelayOutside",
                      ovp(VI_TRUE, 50.0, 70.0),
                      {"OVSET 50.000000"},
                      VI_ERROR_PARAMETER4},
        CompositeCase{"OvervoltageStateInvalid",
                      ovp(2, 50.0, 1.0),
                      {"OVSET 50.000000", "OV_DELAY 1.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"Overcurrent",
                      ocp(VI_TRUE, 100.0, 0.25),
                      {"OCSET 100.000000", "OC_DELAY 0.250000", "OCP ON"},
                      VI_SUCCESS},
        CompositeCase{
            "OvercurrentLevelOutside", ocp(VI_FALSE, 240.5, 0.0), {}, VI_ERROR_PARAMETER3},
        CompositeCase{"OvercurrentDelayNegative",
                      ocp(VI_FALSE, 100.0, -0.001),
                      {"OCSET 100.000000"},
                      VI_ERROR_PARAMETER4},
        CompositeCase{"OvercurrentStateInvalid",
                      ocp(3, 100.0, 0.0),
                      {"OCSET 100.000000", "OC_DELAY 0.000000"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"SignalOutput",
                      signalOutput(KELOX_ANALOG_ON, KELOX_ANALOG_OFF, VI_TRUE),
                      {"SSET ON", "ANALOG_IN ON,OFF"},
                      VI_SUCCESS},
        CompositeCase{"SignalOutputSsetInvalid", signalOutput(0, 0, 2), {}, VI_ERROR_PARAMETER4},
        CompositeCase{"SignalOutputUextOutside",
                      signalOutput(3, 0, VI_TRUE),
                      {"SSET ON"},
                      VI_ERROR_PARAMETER2},
        CompositeCase{"SignalOutputIextOutside",
                      signalOutput(0, 5, VI_FALSE),
                      {"SSET OFF"},
                      VI_ERROR_PARAMETER3}),
    CaseName{});

// With state checking on, an instrument error after a step ends the
// composite there.
struct FailingStepCase {
  std::string name;
  std::function<ViStatus(ViSession)> call;
  // Must be at least 1 and no more than the number of steps in the call; otherwise the scripted
  // error is not met where the case expects it.
  int failingStep;  // 1-based
  // Each step that ran adds two entries, its command and the "*ESR?" after it, so failingStep 3
  // expects six lines.
  std::vector<std::string> lines;
};

using CompositeFailureTest = SessionTestWith<FailingStepCase>;

TEST_P(CompositeFailureTest, StopsAtTheFailingExchange) {
  const FailingStepCase& c = GetParam();
  checkState();
  // Queued replies are used up in order. For failingStep 3 the queue is "0", "0", "16": two steps
  // pass and the third reports the error. The queue must be filled before the call runs.
  for (int step = 1; step < c.failingStep; ++step) fake.once("*ESR?", "0\n");
  fake.once("*ESR?", "16\n");
  EXPECT_EQ(c.call(vi), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(fake.lines(), c.lines);
}

// The list ends with the "*ESR?" that reported the error. A further command after it would mean
// the composite had ignored the status of that step.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, CompositeFailureTest,
    ::testing::Values(
        FailingStepCase{
            "VoltageFirstStep", voltage(12.0, 10.0, 14.0), 1, {"UL_H 60.000000", "*ESR?"}},
        FailingStepCase{
            "VoltageThirdStep",
            voltage(12.0, 10.0, 14.0),
            3,
            {"UL_H 60.000000", "*ESR?", "UL_L 0.000000", "*ESR?", "USET 10.000000", "*ESR?"}},
        FailingStepCase{"CurrentFifthStep",
                        current(150.0, 100.0, 170.0),
                        5,
                        {"IL_H 180.000000", "*ESR?", "IL_L 0.000000", "*ESR?", "ISET 100.000000",
                         "*ESR?", "IL_L 100.000000", "*ESR?", "IL_H 170.000000", "*ESR?"}},
        FailingStepCase{
            "OvervoltageLevel", ovp(VI_TRUE, 50.0, 1.0), 1, {"OVSET 50.000000", "*ESR?"}},
        FailingStepCase{"OvercurrentDelay",
                        ocp(VI_TRUE, 100.0, 0.25),
                        2,
                        {"OCSET 100.000000", "*ESR?", "OC_DELAY 0.250000", "*ESR?"}},
        FailingStepCase{"SignalOutputSset",
                        signalOutput(KELOX_ANALOG_ON, KELOX_ANALOG_OFF, VI_TRUE),
                        1,
                        {"SSET ON", "*ESR?"}},
        FailingStepCase{"SignalOutputAnalog",
                        signalOutput(KELOX_ANALOG_ON, KELOX_ANALOG_OFF, VI_TRUE),
                        2,
                        {"SSET ON", "*ESR?", "ANALOG_IN ON,OFF", "*ESR?"}}),
    CaseName{});

}  // namespace
}  // namespace kelox::test
