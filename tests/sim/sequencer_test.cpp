// The sequencer runs its range in simulated time; "SEQUENCE?" shows the
// state, the storage number, the pass and the place in the range.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

class Sequencer : public SimTest {
 protected:
  void SetUp() override {
    send({"STORE 3,10.000000,5.000000,0.500000,NF", "STORE 4,20.000000,5.000000,0.250000,NF",
          "STORE 5,30.000000,5.000000,1.000000,NF", "START_STOP 3,5", "REPETITION 1", "OUTPUT ON"});
  }
};

TEST_F(Sequencer, RunsEveryStepForItsTimeAndEveryPass) {
  send({"SEQUENCE GO"});
  const struct {
    double advance;
    const char* status;
    const char* uset;
  } timeline[] = {
      {0.0, "SEQUENCE RUN,3,1,1\n", "USET 10.000\n"},
      {0.499, "SEQUENCE RUN,3,1,1\n", "USET 10.000\n"},
      {0.001, "SEQUENCE RUN,4,1,2\n", "USET 20.000\n"},
      {0.25, "SEQUENCE RUN,5,1,3\n", "USET 30.000\n"},
      {1.0, "SEQUENCE RUN,3,2,1\n", "USET 10.000\n"},
      {1.7, "SEQUENCE RUN,5,2,3\n", "USET 30.000\n"},
      {0.05, "SEQUENCE RDY,0,0,0\n", "USET 30.000\n"},
  };
  for (const auto& t : timeline) {
    advance(t.advance);
    EXPECT_EQ(ask("SEQUENCE?"), t.status) << sim.instrument.now();
    EXPECT_EQ(ask("USET?"), t.uset) << sim.instrument.now();
  }
  EXPECT_EQ(ask("UOUT?"), "UOUT 30.000\n");
  EXPECT_EQ(ask("ERC?"), "ERC 1\n");  // run finished
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Sequencer, HoldStepGoAndStop) {
  send({"SEQUENCE STEP"});  // from ready: the first step, held
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE HALT,3,1,1\n");
  advance(5);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE HALT,3,1,1\n");
  send({"SEQUENCE STEP"});
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE HALT,4,1,2\n");
  send({"SEQUENCE GO"});
  EXPECT_EQ(ask("CRB?"), "CRB 16\n");
  advance(0.25);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,5,1,3\n");
  advance(0.75);
  send({"SEQUENCE HOLD"});
  advance(5);
  send({"SEQUENCE GO"});  // resumes with the quarter second that was left
  advance(0.249);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,5,1,3\n");
  advance(0.001);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,3,2,1\n");
  send({"SEQUENCE STRT"});  // starts over
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,3,1,1\n");
  send({"SEQUENCE STOP"});
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RDY,0,0,0\n");
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Sequencer, SettingsTheRunDrivesAreRefusedWhileItIsActive) {
  send({"SEQUENCE GO"});
  for (const char* line : {"USET 1", "ISET 1", "START_STOP 1,2", "*RCL 1"}) {
    send({line});
    EXPECT_EQ(status(), "16/204") << line;
  }
  send({"PSET 100", "STORE 9,1,1,1,NF", "REPETITION 3", "SEQUENCE HOLD"});
  EXPECT_EQ(status(), "0/0");
  send({"USET 1"});
  EXPECT_EQ(status(), "16/204");
  send({"*RST"});  // stops the run
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RDY,0,0,0\n");
  send({"USET 1"});
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Sequencer, StepFunctions) {
  send({"START_STOP 10,14", "REPETITION 0", "TDEF 2.000000", "USET 5", "ISET 1", "*SAV 7",
        "STORE 10,40,1,1,RU", "STORE 11,40,3,2,RI", "STORE 12,9,9,1,S_ON", "STORE 13,0,0,1,AUSS",
        "STORE 14,1,1,1,R07", "SEQUENCE GO"});
  advance(0.5);
  EXPECT_EQ(ask("USET?"), "USET 22.500\n");  // half way from 5 to 40
  advance(1.5);
  EXPECT_EQ(ask("USET?"), "USET 40.000\n");
  EXPECT_EQ(ask("ISET?"), "ISET 2.000\n");  // half way from 1 to 3
  advance(1);
  EXPECT_EQ(ask("SSET?"), "SSET ON\n");
  EXPECT_EQ(ask("ISET?"), "ISET 9.000\n");
  advance(1);
  EXPECT_EQ(ask("ANALOG_IN?"), "ANALOG_IN SSET,OFF\n");
  advance(1);  // R07: setup 7 comes back, the run goes on
  EXPECT_EQ(ask("USET?"), "USET 5.000\n");
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,14,1,5\n");
  advance(1);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RDY,0,0,0\n");
}

TEST_F(Sequencer, AnEmptyStepHoldsForTheDefaultTime) {
  send({"STORE 4,1,1,1,CLR", "TDEF 3.000000", "SEQUENCE GO"});
  advance(0.5);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,4,1,2\n");
  EXPECT_EQ(ask("USET?"), "USET 10.000\n");
  advance(2.999);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,4,1,2\n");
  advance(0.001);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,5,1,3\n");
}

TEST_F(Sequencer, StepValuesAreHeldInsideTheLimitWindow) {
  send({"UL_H 25", "SEQUENCE GO"});
  advance(0.75);
  EXPECT_EQ(ask("USET?"), "USET 25.000\n");
}

TEST_F(Sequencer, FullRangeWithTheLongestRepetitionEnds) {
  send({"START_STOP 6,4096", "REPETITION 255", "TDEF 0.001", "SEQUENCE GO"});  // 4091 empty steps
  advance(4091 * 256 * 0.001 - 0.0005);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RUN,4096,256,4091\n");
  advance(0.001);
  EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RDY,0,0,0\n");
}

// The work of one long advance is a few passes of steps, not every pass,
// and a ramp is one stretch, not a tick for each moment of it.
TEST_F(Sequencer, ALongAdvanceJumpsOverRepeatedPasses) {
  for (const bool ramps : {false, true}) {
    send({"*RST", "*CLS", "START_STOP 1,4096", "REPETITION 255", "TDEF 0.001", "ISET 10",
          "OUTPUT ON"});
    for (int n = 1; ramps && n <= 4096; ++n)
      send({"STORE " + std::to_string(n) + (n % 2 ? ",10" : ",20") + ",1,1,RU"});
    send({"SEQUENCE GO"});
    const long before = sim.instrument.stretchesSimulated();
    advance(2e6);
    EXPECT_EQ(ask("SEQUENCE?"), "SEQUENCE RDY,0,0,0\n") << ramps;
    EXPECT_EQ(ask("ERC?"), "ERC 1\n") << ramps;
    EXPECT_LE(sim.instrument.stretchesSimulated() - before, 3 * 4096 + 16) << ramps;
  }
  EXPECT_EQ(ask("SIM:TIME?"), "SIM:TIME 4000000.000\n");
}

// A ramp that takes the output over the protection level starts the delay
// the moment it does: 31 V on a ramp from 0 to 60 V over 7 s is at 3.617 s,
// so with a delay of 0.5 s the output goes off at 4.117 s.
TEST_F(Sequencer, ARampStartsTheProtectionDelayWhereItCrossesTheLevel) {
  send({"STORE 3,60,5,7,RU", "OVSET 31", "OV_DELAY 0.5", "SEQUENCE GO"});
  const struct {
    double advance;
    const char* output;
  } timeline[] = {{3.6, "OUTPUT ON\n"}, {0.51, "OUTPUT ON\n"}, {0.01, "OUTPUT OFF\n"}};
  for (const auto& t : timeline) {
    advance(t.advance);
    EXPECT_EQ(ask("OUTPUT?"), t.output) << sim.instrument.now();
  }
  EXPECT_EQ(ask("CRA?"), "CRA 16\n");
}

// Jumping over passes ends exactly where stepping through them does: the
// same run advanced in stretches shorter than a pass (never jumped) and in
// long ones, with ramps, a setup saved by a step and min/max capture on.
TEST_F(Sequencer, JumpedPassesEndAsSteppedOnes) {
  const std::initializer_list<std::string_view> program{"STORE 1,10,5,0.010,NF",
                                                        "STORE 2,20,6,0.020,RU",
                                                        "STORE 3,15,4,0.010,S01",
                                                        "STORE 4,0,0,0.010,CLR",
                                                        "TDEF 0.005",
                                                        "START_STOP 1,4",
                                                        "REPETITION 40",
                                                        "ISET 8",
                                                        "OUTPUT ON",
                                                        "MINMAX ON",
                                                        "UI_C_SET 12,18,0,180",
                                                        "SEQUENCE GO"};
  Simulator stepped;
  Client steppedClient(stepped);
  for (auto line : program) EXPECT_EQ(steppedClient.reply(line), "") << line;
  send(program);
  double at = 0.0;
  for (double checkpoint : {0.505, 1.015, 3.0}) {  // inside a step, not on its edge
    advance(checkpoint - at);
    for (; at < checkpoint - 5e-4; at += 0.001) stepped.instrument.advance(0.001);
    at = checkpoint;
    for (const char* query : {"SEQUENCE?", "USET?", "ISET?", "UMIN?", "UMAX?", "IMIN?", "IMAX?",
                              "ERA?", "ERB?", "ERC?", "SIM:TIME?", "*RCL 1", "USET?"}) {
      if (std::string_view(query) == "*RCL 1" && ask("SEQUENCE?") != "SEQUENCE RDY,0,0,0\n")
        continue;  // a setup can only be recalled after the run
      EXPECT_EQ(ask(query), steppedClient.reply(query)) << query << " at " << checkpoint;
    }
  }
}

}  // namespace
}  // namespace kelox::sim::test
