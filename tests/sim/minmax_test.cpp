// Min/max capture records the measured extremes while it is on.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

class MinMax : public SimTest {};

TEST_F(MinMax, CapturesMeasuredExtremesOnlyWhileOn) {
  send({"ISET 10", "USET 12", "OUTPUT ON", "USET 50", "MINMAX ON", "USET 20", "USET 30"});
  EXPECT_EQ(ask("UMIN?"), "UMIN 20.000\n");
  EXPECT_EQ(ask("UMAX?"), "UMAX 50.000\n");
  EXPECT_EQ(ask("IMIN?"), "IMIN 2.000\n");
  EXPECT_EQ(ask("IMAX?"), "IMAX 5.000\n");
  send({"MINMAX OFF", "USET 5"});
  EXPECT_EQ(ask("UMIN?"), "UMIN 20.000\n");
  send({"MINMAX RST"});
  EXPECT_EQ(ask("UMAX?"), "UMAX 0.000\n");
  send({"MINMAX ON"});  // a new record starts from the present values
  EXPECT_EQ(ask("UMIN?"), "UMIN 5.000\n");
  EXPECT_EQ(ask("UMAX?"), "UMAX 5.000\n");
  EXPECT_EQ(ask("CRB?"), "CRB 64\n");
  EXPECT_EQ(status(), "0/0");
}

TEST_F(MinMax, FollowsASequenceRamp) {
  send({"ISET 10", "OUTPUT ON", "STORE 1,40,10,1,RU", "MINMAX ON", "SEQUENCE GO"});
  sim.instrument.advance(1);
  EXPECT_EQ(ask("UMIN?"), "UMIN 0.000\n");
  EXPECT_EQ(ask("UMAX?"), "UMAX 40.000\n");
}

TEST_F(MinMax, ThresholdsSetConditionRegisterB) {
  send({"ISET 10", "USET 12", "OUTPUT ON", "UI_C_SET 13,20,0.5,1"});
  EXPECT_EQ(ask("CRB?"), "CRB 9\n");  // volts below 13, amperes above 1
  send({"UI_C_SET 0,11,2,180"});
  EXPECT_EQ(ask("CRB?"), "CRB 6\n");
}

}  // namespace
}  // namespace kelox::sim::test
