// Min/max capture follows the measured output: the record widens as the
// output moves, a reset starts it again at the present values.
#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

struct Record {
  double voltsMin, voltsMax, ampsMin, ampsMax;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.voltsMin << "," << r.voltsMax << "," << r.ampsMin << "," << r.ampsMax
            << "}";
}

Record fetch(ViSession vi) {
  Record r{-1, -1, -1, -1};
  EXPECT_STATUS(VI_SUCCESS,
                kelox_fetchMinMax(vi, &r.voltsMin, &r.voltsMax, &r.ampsMin, &r.ampsMax));
  return r;
}

TEST_P(FlowTest, MinMaxFollowsTheMeasuredValues) {
  // 10 ohm load, 2 A limit: 5 V draws 0.5 A, 12 V 1.2 A, 30 V is held at 20 V and 2 A.
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureCurrent(vi, 2.0, 0.0, 5.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 5.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureMinMax(vi, VI_TRUE, 0.0, 60.0, 0.0, 180.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_resetMinMax(vi));
  ViBoolean on = VI_FALSE;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetMinMaxState(vi, &on));
  EXPECT_EQ(on, VI_TRUE);
  EXPECT_EQ(fetch(vi), (Record{5.0, 5.0, 0.5, 0.5}));

  struct Point {
    double setVolts;
    Record record;
  };
  const Point points[] = {
      {12.0, {5.0, 12.0, 0.5, 1.2}},
      {3.0, {3.0, 12.0, 0.3, 1.2}},
      {30.0, {3.0, 20.0, 0.3, 2.0}},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.setVolts);
    ASSERT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, p.setVolts));
    EXPECT_EQ(fetch(vi), p.record);
  }

  ASSERT_STATUS(VI_SUCCESS, kelox_resetMinMax(vi));
  EXPECT_EQ(fetch(vi), (Record{20.0, 20.0, 2.0, 2.0}));

  // Switched off, the record stands still.
  ASSERT_STATUS(VI_SUCCESS, kelox_SetMinMaxState(vi, VI_FALSE));
  ASSERT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 1.0));
  EXPECT_EQ(fetch(vi), (Record{20.0, 20.0, 2.0, 2.0}));
}

}  // namespace
}  // namespace kelox::flows
