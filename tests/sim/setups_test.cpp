// Setup memories and the reset defaults.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

// Checks that *SAV and *RCL carry settings through the numbered memories, and what *RST leaves
// alone. SimTest gives each test its own simulator, so a memory the test has not saved still holds
// defaults. Commands go through send, which expects silence; queries then read the state back.
class Setups : public SimTest {};

TEST_F(Setups, SaveAndRecallEachMemory) {
  for (int n = 1; n <= 12; ++n) {
    send({"USET " + std::to_string(n), "*SAV " + std::to_string(n)});
  }
  // The memories were saved before this display change, so a recall must undo it too.
  send({"DISPLAY PS,PO", "*RCL 3"});
  EXPECT_EQ(ask("USET?"), "USET 3.000\n");
  EXPECT_EQ(ask("DISPLAY?"), "DISPLAY UO,IO\n");
  send({"*RCL 12"});
  EXPECT_EQ(ask("USET?"), "USET 12.000\n");
  EXPECT_EQ(ask("ERC?"), "ERC 6\n");  // saved, recalled
  EXPECT_EQ(status(), "0/0");
}

TEST_F(Setups, RecallKeepsTheOutputStateAndUnsavedMemoriesHoldDefaults) {
  send({"ISET 3", "USET 24", "OUTPUT ON", "*RCL 5"});
  EXPECT_EQ(ask("OUTPUT?"), "OUTPUT ON\n");
  EXPECT_EQ(ask("USET?"), "USET 0.000\n");
  EXPECT_EQ(ask("PSET?"), "PSET 4000.0\n");
}

TEST_F(Setups, ResetRestoresDefaultsButKeepsMemoriesStepsAndPowerOnMode) {
  send({"USET 7", "*SAV 2", "POWER_ON RCL", "STORE 8,1,2,3,NF", "ERAE 5", "OUTPUT ON", "MINMAX ON",
        "T_MODE SEQ,AII", "*RST"});
  EXPECT_EQ(ask("USET?"), "USET 0.000\n");
  EXPECT_EQ(ask("OUTPUT?"), "OUTPUT OFF\n");
  EXPECT_EQ(ask("MINMAX?"), "MINMAX OFF\n");
  EXPECT_EQ(ask("T_MODE?"), "T_MODE OFF,OFF\n");
  EXPECT_EQ(ask("POWER_ON?"), "POWER_ON RCL\n");
  EXPECT_EQ(ask("ERAE?"), "ERAE 5\n");
  // USET has just read 0.000, so the 7 can only come from memory 2.
  send({"*RCL 2"});
  EXPECT_EQ(ask("USET?"), "USET 7.000\n");
}

}  // namespace
}  // namespace kelox::sim::test
