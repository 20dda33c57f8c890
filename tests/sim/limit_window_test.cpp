// Set points live inside their soft limit windows, so the order of a
// composite configuration matters: the driver's order succeeds, others fail.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

class LimitWindow : public SimTest {};

TEST_F(LimitWindow, TheDriversSixStepOrderMovesTheWindowFromAnyStart) {
  send(
      {"USET 8.000000", "UL_L 5.000000", "UL_H 9.000000"});  // a narrow window away from the target
  // set 30, low 20, high 50, as the voltage composite sends it
  send({"UL_H 60.000000", "UL_L 0.000000", "USET 20.000000", "UL_L 20.000000", "UL_H 50.000000",
        "USET 30.000000"});
  EXPECT_EQ(status(), "0/0");
  EXPECT_EQ(ask("USET?"), "USET 30.000\n");
  EXPECT_EQ(ask("UL_L?"), "UL_L 20.000\n");
  EXPECT_EQ(ask("UL_H?"), "UL_H 50.000\n");

  send({"IL_H 180.000000", "IL_L 0.000000", "ISET 100.000000", "IL_L 100.000000", "IL_H 170.000000",
        "ISET 150.000000"});
  EXPECT_EQ(status(), "0/0");
  EXPECT_EQ(ask("ISET?"), "ISET 150.000\n");
}

TEST_F(LimitWindow, AWrongOrderIsRefusedAndLeavesTheOldValue) {
  send({"USET 30"});
  const struct {
    const char* line;
    const char* status;
  } cases[] = {
      {"UL_L 31", "16/203"},     {"UL_H 29", "16/203"},    {"UL_L 30", "0/0"},
      {"USET 29.999", "16/202"}, {"UL_H 30", "0/0"},       {"USET 30.001", "16/202"},
      {"ISET 1", "0/0"},         {"IL_L 1.001", "16/203"}, {"IL_H 0.999", "16/203"},
  };
  for (const auto& c : cases) {
    send({c.line});
    EXPECT_EQ(status(), c.status) << c.line;
  }
  EXPECT_EQ(ask("USET?"), "USET 30.000\n");
  EXPECT_EQ(ask("UL_L?"), "UL_L 30.000\n");
  EXPECT_EQ(ask("UL_H?"), "UL_H 30.000\n");
}

// set 15, low 20, high 10: the driver sends all six lines; the instrument
// takes the first four and refuses the last two.
TEST_F(LimitWindow, AnInvertedWindowFailsOnTheInstrument) {
  send({"UL_H 60.000000", "UL_L 0.000000", "USET 20.000000", "UL_L 20.000000"});
  EXPECT_EQ(status(), "0/0");
  send({"UL_H 10.000000"});
  EXPECT_EQ(status(), "16/203");
  send({"USET 15.000000"});
  EXPECT_EQ(status(), "16/202");
  EXPECT_EQ(ask("USET?"), "USET 20.000\n");
}

}  // namespace
}  // namespace kelox::sim::test
