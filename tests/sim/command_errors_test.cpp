// A refused line sets one event status bit and the error number, changes
// nothing, and a refused query gives no reply.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

// Feeds refused lines to the simulated instrument and checks three things: no reply, the right
// event status bit with its error number, and settings left as they were. The table test leans on
// both status reads clearing what they report, so one case does not leak into the next. The other
// tests look at how errors pile up between reads and how *CLS wipes them.
class Errors : public SimTest {};

TEST_F(Errors, EachRefusalSetsItsBitAndNumber) {
  const struct {
    // This is a std::string because the last case holds a NUL. Its explicit length of 7 keeps the
    // bytes after the NUL; a plain C string would end at "USET" and give 32/102 instead of 32/101.
    std::string line;
    const char* status;  // "<*ESR?>/<ERROR?>"
  } cases[] = {
      {"FOO 1", "32/101"},
      {"FOO?", "32/101"},
      {"USET", "32/102"},
      {"USET abc", "32/102"},
      {"USET 1 2", "32/102"},
      {"USET? 1", "32/102"},
      {"USET nan", "32/102"},
      {"*RST 1", "32/102"},
      {"DISPLAY US", "32/102"},
      {"SIG123 ON,ON", "32/102"},
      {"MEAS_LPF 2.0", "32/102"},
      {"STORE 1,1,1,1", "32/102"},
      {"MODE CV", "32/104"},
      {"UOUT 5", "32/104"},
      {"*IDN x", "32/104"},
      {"USET 60.000001", "16/201"},
      {"USET -0.1", "16/201"},
      {"ISET 180.5", "16/201"},
      {"PSET 4000.1", "16/201"},
      {"OVSET 2.999", "16/201"},
      {"OVSET 80.001", "16/201"},
      {"OCSET 240.5", "16/201"},
      {"OV_DELAY 65.536", "16/201"},
      {"OC_DELAY -1", "16/201"},
      {"TDEF 0", "16/201"},
      {"MEAS_LPF 5", "16/201"},
      {"REPETITION 256", "16/201"},
      {"ERAE 256", "16/201"},
      {"*SAV 0", "16/201"},
      {"*RCL 13", "16/201"},
      {"START_STOP 0,5", "16/201"},
      {"START_STOP 1,4097", "16/201"},
      {"STORE 4097,1,1,1,NF", "16/201"},
      {"STORE 1,61,1,1,NF", "16/201"},
      {"STORE 1,1,181,1,NF", "16/201"},
      {"STORE 1,1,1,0,NF", "16/201"},
      {"UI_C_SET 0,60.5,0,180", "16/201"},
      {"START_STOP 10,5", "16/205"},
      {"SEQUENCE HOLD", "16/206"},
      {"OUTPUT 2", "16/207"},
      {"OVP YES", "16/207"},
      {"DISPLAY IO,UO", "16/207"},
      {"T_MODE OFF,off x", "16/207"},
      {"POWER_ON RCL,RST", "32/102"},
      {"C_DYN X", "16/207"},
      {"STORE 1,1,1,1,S13", "16/207"},
      {"SEQUENCE RUN", "16/207"},
      {"MINMAX CLEAR", "16/207"},
      {"STORE?", "4/301"},
      {"*RST?", "4/301"},
      {"*SAV?", "4/301"},
      {std::string("USET\0 1", 7), "32/101"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.line), "") << c.line;
    EXPECT_EQ(status(), c.status) << c.line;
  }
  // None of them changed a setting.
  EXPECT_EQ(ask("USET?"), "USET 0.000\n");
  EXPECT_EQ(ask("DISPLAY?"), "DISPLAY UO,IO\n");
  // "START_STOP 0,5" has one bad and one acceptable field, so an unchanged 1,1 also shows that a
  // refused line is not applied in part.
  EXPECT_EQ(ask("START_STOP?"), "START_STOP 1,1\n");
}

TEST_F(Errors, BitsAccumulateUntilReadButTheNumberIsTheLastOne) {
  // The three lines raise 32, 16 and 4, which add up to the 52 read below, while the number keeps
  // only the last refusal, 301. Reading the number clears it but leaves the bits alone.
  send({"FOO", "USET 99", "STORE?"});
  EXPECT_EQ(error(), "ERROR 301\n");
  EXPECT_EQ(error(), "ERROR 0\n");
  EXPECT_EQ(esr(), "52\n");
}

TEST_F(Errors, ClearStatusClearsRegistersAndNumber) {
  // FOO sets an event status bit and an error number, and OUTPUT ON leaves an event in ERA, so the
  // three zeros below each have something to clear.
  send({"FOO", "OUTPUT ON", "*CLS"});
  EXPECT_EQ(esr(), "0\n");
  EXPECT_EQ(error(), "ERROR 0\n");
  EXPECT_EQ(ask("ERA?"), "ERA 0\n");
}

}  // namespace
}  // namespace kelox::sim::test
