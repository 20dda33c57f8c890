// The Configure composites against an instrument that refuses a set point
// outside its window and a limit that would leave the set point out: moving
// a window wholly above or below the present one only works in the right
// order, so these pass only if the composite sends that order.
#include <span>
#include <string>

#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

struct Window {
  double setPoint, low, high;
};

struct Move {
  std::string what;
  Window from, to;
};

const Move voltageMoves[] = {
    {"up past the high limit", {5.0, 0.0, 10.0}, {50.0, 40.0, 60.0}},
    {"down past the low limit", {50.0, 40.0, 60.0}, {2.0, 0.0, 5.0}},
    {"narrowed around the set point", {10.0, 0.0, 60.0}, {10.0, 9.0, 11.0}},
    {"to a single value", {10.0, 0.0, 60.0}, {30.0, 30.0, 30.0}},
};

const Move currentMoves[] = {
    {"up past the high limit", {2.0, 0.0, 5.0}, {150.0, 100.0, 180.0}},
    {"down past the low limit", {150.0, 100.0, 180.0}, {1.0, 0.0, 2.0}},
};

// The exported functions of one set point with its window.
struct Windowed {
  ViStatus (*configure)(ViSession, ViReal64, ViReal64, ViReal64);
  ViStatus (*getValue)(ViSession, ViReal64*);
  ViStatus (*getLimit)(ViSession, ViInt32, ViReal64*);
};
const Windowed voltage{kelox_ConfigureVoltage, kelox_GetVoltageValue, kelox_GetVoltageLimitValue};
const Windowed current{kelox_ConfigureCurrent, kelox_GetCurrentValue, kelox_GetCurrentLimitValue};

// The set point and window the instrument holds.
Window readWindow(ViSession vi, const Windowed& w) {
  Window got{-1.0, -1.0, -1.0};
  EXPECT_STATUS(VI_SUCCESS, w.getValue(vi, &got.setPoint));
  EXPECT_STATUS(VI_SUCCESS, w.getLimit(vi, KELOX_MIN, &got.low));
  EXPECT_STATUS(VI_SUCCESS, w.getLimit(vi, KELOX_MAX, &got.high));
  return got;
}

void expectEqual(const Window& got, const Window& want) {
  EXPECT_EQ(got.setPoint, want.setPoint);
  EXPECT_EQ(got.low, want.low);
  EXPECT_EQ(got.high, want.high);
}

void expectMoves(ViSession vi, const Windowed& w, std::span<const Move> moves) {
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    ASSERT_STATUS(VI_SUCCESS, w.configure(vi, m.from.setPoint, m.from.low, m.from.high));
    EXPECT_STATUS(VI_SUCCESS, w.configure(vi, m.to.setPoint, m.to.low, m.to.high));
    expectEqual(readWindow(vi, w), m.to);
  }
}

TEST_P(FlowTest, ConfigureVoltageMovesTheWindowUpAndDown) {
  expectMoves(vi, voltage, voltageMoves);
}

TEST_P(FlowTest, ConfigureCurrentMovesTheWindowUpAndDown) {
  expectMoves(vi, current, currentMoves);
}

// An inverted window is the instrument's to refuse: the composite stops at
// that refusal (the high limit below the set point just sent), and what it
// sent before stays in force.
TEST_P(FlowTest, ConfigureVoltageStopsAtTheInstrumentsRefusal) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, 30.0, 25.0, 35.0));
  EXPECT_STATUS(KELOX_ERROR_INSTRUMENT_ERROR, kelox_ConfigureVoltage(vi, 15.0, 20.0, 10.0));
  EXPECT_EQ(errorNumber(), 203);  // a set point of 15 V would have given 202
  expectEqual(readWindow(vi, voltage), {20.0, 20.0, 60.0});
}

TEST_P(FlowTest, ConfigureProtectionHoldsLevelDelayAndState) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOvervoltageProtection(vi, VI_FALSE, 42.5, 1.25));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOvercurrentProtection(vi, VI_TRUE, 17.5, 0.5));
  ViBoolean ovpOn = VI_TRUE, ocpOn = VI_FALSE;
  ViReal64 ovpLevel = -1.0, ovpDelay = -1.0, ocpLevel = -1.0, ocpDelay = -1.0;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvervoltageProtectionState(vi, &ovpOn));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvervoltageProtectionValue(vi, &ovpLevel));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvervoltageProtectionDelay(vi, &ovpDelay));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvercurrentProtectionState(vi, &ocpOn));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvercurrentProtectionValue(vi, &ocpLevel));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetOvercurrentProtectionDelay(vi, &ocpDelay));
  EXPECT_EQ(ovpOn, VI_FALSE);
  EXPECT_EQ(ovpLevel, 42.5);
  EXPECT_EQ(ovpDelay, 1.25);
  EXPECT_EQ(ocpOn, VI_TRUE);
  EXPECT_EQ(ocpLevel, 17.5);
  EXPECT_EQ(ocpDelay, 0.5);
}

}  // namespace
}  // namespace kelox::flows
