// The resistor load gives the meters and the output mode; the protections
// trip after their delay in simulated time.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

class Load : public SimTest {};

TEST_F(Load, TheLowestLimitDecidesTheMode) {
  const struct {
    const char* uset;
    const char* iset;
    const char* pset;
    const char* ohms;
    const char* mode;
    const char* uout;
    const char* iout;
    const char* pout;
  } cases[] = {
      {"12", "2", "4000", "10", "MODE CV\n", "UOUT 12.000\n", "IOUT 1.200\n", "POUT 14.4\n"},
      {"12", "0.5", "4000", "10", "MODE CC\n", "UOUT 5.000\n", "IOUT 0.500\n", "POUT 2.5\n"},
      {"60", "180", "40", "10", "MODE CP\n", "UOUT 20.000\n", "IOUT 2.000\n", "POUT 40.0\n"},
      {"5", "1", "4000", "0.001", "MODE CC\n", "UOUT 0.001\n", "IOUT 1.000\n", "POUT 0.0\n"},
  };
  for (const auto& c : cases) {
    send({"OUTPUT OFF", "*RST"});
    ASSERT_EQ(ask(std::string("SIM:LOAD ") + c.ohms), "");
    send({std::string("ISET ") + c.iset, std::string("PSET ") + c.pset,
          std::string("USET ") + c.uset, "OUTPUT ON"});
    EXPECT_EQ(ask("MODE?"), c.mode) << c.uset << " " << c.iset;
    EXPECT_EQ(ask("UOUT?"), c.uout) << c.uset << " " << c.iset;
    EXPECT_EQ(ask("IOUT?"), c.iout) << c.uset << " " << c.iset;
    EXPECT_EQ(ask("POUT?"), c.pout) << c.uset << " " << c.iset;
  }
  send({"OUTPUT OFF"});
  EXPECT_EQ(ask("MODE?"), "MODE OFF\n");
  EXPECT_EQ(ask("UOUT?"), "UOUT 0.000\n");
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Load, ConditionRegisterAFollowsTheOutput) {
  send({"ISET 2", "USET 12", "SINK ON"});
  EXPECT_EQ(ask("CRA?"), "CRA 64\n");
  send({"OUTPUT ON"});
  EXPECT_EQ(ask("CRA?"), "CRA 97\n");  // CV, output on, sink
  EXPECT_EQ(ask("ERA?"), "ERA 97\n");
  EXPECT_EQ(ask("ERA?"), "ERA 0\n");
}

TEST_F(Load, OverVoltageTripsAfterItsDelay) {
  send({"ISET 5", "USET 12", "OVSET 10", "OV_DELAY 0.500", "OVP ON", "OUTPUT ON"});
  advance(0.499);
  EXPECT_EQ(ask("OUTPUT?"), "OUTPUT ON\n");
  EXPECT_EQ(ask("CRA?"), "CRA 33\n");
  advance(0.001);
  EXPECT_EQ(ask("OUTPUT?"), "OUTPUT OFF\n");
  EXPECT_EQ(ask("CRA?"), "CRA 16\n");
  EXPECT_EQ(ask("MODE?"), "MODE OFF\n");
  EXPECT_EQ(ask("ERC?"), "ERC 32\n");
  // Switching on re-arms it; the cause is still there, so it trips again.
  send({"OUTPUT ON"});
  EXPECT_EQ(ask("CRA?"), "CRA 33\n");
  advance(0.5);
  EXPECT_EQ(ask("CRA?"), "CRA 16\n");
  // With the cause gone it stays on.
  send({"OVSET 20", "OUTPUT ON"});
  advance(10);
  EXPECT_EQ(ask("CRA?"), "CRA 33\n");
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Load, OverCurrentTripsAtOnceWithoutDelayAndOnlyWhenOn) {
  send({"ISET 5", "USET 40", "OCSET 3", "OUTPUT ON"});  // 4 A, OCP still off
  advance(1);
  EXPECT_EQ(ask("CRA?"), "CRA 33\n");
  send({"OCP ON"});
  EXPECT_EQ(ask("CRA?"), "CRA 8\n");
  EXPECT_EQ(ask("IOUT?"), "IOUT 0.000\n");
}

TEST_F(Load, OnlyTheFirstProtectionToTripIsReported) {
  send({"ISET 5", "USET 40", "OCSET 3", "OVSET 30", "OCP ON",
        "OUTPUT ON"});  // both exceeded at once
  EXPECT_EQ(ask("CRA?"), "CRA 16\n");
}

TEST_F(Load, AnExcessThatEndsBeforeTheDelayDoesNotTrip) {
  send({"ISET 5", "USET 40", "OCSET 3", "OC_DELAY 1", "OCP ON", "OUTPUT ON"});
  advance(0.9);
  send({"USET 20"});  // 2 A: below the level again
  advance(0.9);
  send({"USET 40"});  // the delay starts over
  advance(0.9);
  EXPECT_EQ(ask("CRA?"), "CRA 33\n");
  advance(0.1);
  EXPECT_EQ(ask("CRA?"), "CRA 8\n");
}

}  // namespace
}  // namespace kelox::sim::test
