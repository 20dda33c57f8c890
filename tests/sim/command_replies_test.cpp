// Every setting the driver sends reads back in the instrument's reply form:
// header, blank, value with the quantity's fixed decimals.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

// Pins the text of the simulator's replies, first for the settings a fresh instrument starts with
// and then for lines formatted the way the driver sends them. Both tables run against one
// instrument in row order, so state builds up from row to row. The remaining tests cover commands
// without a reply, tolerant reading of input and the event status register, whose reply has no
// header.
class Replies : public SimTest {};

TEST_F(Replies, DefaultsAfterStart) {
  // Voltages, currents and times carry three decimals and powers one. *ESR? and ERROR? stand near
  // the end, so their zeros also show that the queries above them were accepted.
  const struct {
    const char* query;
    const char* reply;
  } cases[] = {
      {"USET?", "USET 0.000\n"},
      {"ISET?", "ISET 0.000\n"},
      {"PSET?", "PSET 4000.0\n"},
      {"UL_L?", "UL_L 0.000\n"},
      {"UL_H?", "UL_H 60.000\n"},
      {"IL_L?", "IL_L 0.000\n"},
      {"IL_H?", "IL_H 180.000\n"},
      {"OVP?", "OVP ON\n"},
      {"OVSET?", "OVSET 80.000\n"},
      {"OV_DELAY?", "OV_DELAY 0.000\n"},
      {"OCP?", "OCP OFF\n"},
      {"OCSET?", "OCSET 240.000\n"},
      {"OC_DELAY?", "OC_DELAY 0.000\n"},
      {"OUTPUT?", "OUTPUT OFF\n"},
      {"MODE?", "MODE OFF\n"},
      {"POWER_ON?", "POWER_ON RST\n"},
      {"DISPLAY?", "DISPLAY UO,IO\n"},
      {"MEAS_LPF?", "MEAS_LPF 2\n"},
      {"SINK?", "SINK OFF\n"},
      {"C_DYN?", "C_DYN R\n"},
      {"T_MODE?", "T_MODE OFF,OFF\n"},
      {"SIG123?", "SIG123 OFF,OFF,OFF\n"},
      {"SSET?", "SSET OFF\n"},
      {"ANALOG_IN?", "ANALOG_IN OFF,OFF\n"},
      {"REPETITION?", "REPETITION 0\n"},
      {"TDEF?", "TDEF 1.000\n"},
      {"START_STOP?", "START_STOP 1,1\n"},
      {"SEQUENCE?", "SEQUENCE RDY,0,0,0\n"},
      {"UOUT?", "UOUT 0.000\n"},
      {"IOUT?", "IOUT 0.000\n"},
      {"POUT?", "POUT 0.0\n"},
      {"MINMAX?", "MINMAX OFF\n"},
      {"UI_C_SET?", "UI_C_SET 0.000,60.000,0.000,180.000\n"},
      {"UMIN?", "UMIN 0.000\n"},
      {"UMAX?", "UMAX 0.000\n"},
      {"IMIN?", "IMIN 0.000\n"},
      {"IMAX?", "IMAX 0.000\n"},
      {"CRA?", "CRA 0\n"},
      {"CRB?", "CRB 0\n"},
      {"ERA?", "ERA 0\n"},
      {"ERB?", "ERB 0\n"},
      {"ERC?", "ERC 0\n"},
      {"ERAE?", "ERAE 0\n"},
      {"ERBE?", "ERBE 0\n"},
      {"ERCE?", "ERCE 0\n"},
      {"ERROR?", "ERROR 0\n"},
      {"*TST?", "*TST 0\n"},
      {"*ESR?", "0\n"},
      {"*IDN?", "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.query), c.reply) << c.query;
}

// The lines exactly as the driver formats them ("%f", "%ld", keywords).
TEST_F(Replies, DriverLinesReadBack) {
  // Row order matters because set points must stay inside their soft limits. USET 12.5 comes
  // before UL_L 1.25, and ISET 2 before IL_L 0.5; with the set points still at their default of 0,
  // those lower limits would be refused. A new row has to fit the state left by the rows above it.
  const struct {
    const char* line;
    const char* query;
    const char* reply;
  } cases[] = {
      {"USET 12.500000", "USET?", "USET 12.500\n"},
      {"ISET 2.000000", "ISET?", "ISET 2.000\n"},
      {"PSET 4000.000000", "PSET?", "PSET 4000.0\n"},
      {"UL_L 1.250000", "UL_L?", "UL_L 1.250\n"},
      {"UL_H 60.000000", "UL_H?", "UL_H 60.000\n"},
      {"IL_L 0.500000", "IL_L?", "IL_L 0.500\n"},
      {"IL_H 170.000000", "IL_H?", "IL_H 170.000\n"},
      {"OVP OFF", "OVP?", "OVP OFF\n"},
      {"OVSET 3.000000", "OVSET?", "OVSET 3.000\n"},
      {"OV_DELAY 65.535000", "OV_DELAY?", "OV_DELAY 65.535\n"},
      {"OCP ON", "OCP?", "OCP ON\n"},
      {"OCSET 240.000000", "OCSET?", "OCSET 240.000\n"},
      {"OC_DELAY 0.250000", "OC_DELAY?", "OC_DELAY 0.250\n"},
      {"OUTPUT ON", "OUTPUT?", "OUTPUT ON\n"},
      {"POWER_ON SBY", "POWER_ON?", "POWER_ON SBY\n"},
      {"DISPLAY US,PO", "DISPLAY?", "DISPLAY US,PO\n"},
      {"MEAS_LPF 4", "MEAS_LPF?", "MEAS_LPF 4\n"},
      {"SINK ON", "SINK?", "SINK ON\n"},
      {"C_DYN L", "C_DYN?", "C_DYN L\n"},
      {"T_MODE LLO,MIN", "T_MODE?", "T_MODE LLO,MIN\n"},
      {"SIG123 U_LO,I_HI,SSET", "SIG123?", "SIG123 U_LO,I_HI,SSET\n"},
      {"SSET ON", "SSET?", "SSET ON\n"},
      {"ANALOG_IN ON,SSET", "ANALOG_IN?", "ANALOG_IN ON,SSET\n"},
      {"REPETITION 255", "REPETITION?", "REPETITION 255\n"},
      {"TDEF 0.001000", "TDEF?", "TDEF 0.001\n"},
      {"START_STOP 1,20", "START_STOP?", "START_STOP 1,20\n"},
      {"MINMAX ON", "MINMAX?", "MINMAX ON\n"},
      {"UI_C_SET 1.000000,12.000000,0.500000,2.000000", "UI_C_SET?",
       "UI_C_SET 1.000,12.000,0.500,2.000\n"},
      {"ERAE 12", "ERAE?", "ERAE 12\n"},
      {"ERBE 0", "ERBE?", "ERBE 0\n"},
      {"ERCE 255", "ERCE?", "ERCE 255\n"},
  };
  for (const auto& c : cases) {
    // A setting line must answer nothing. A stray reply here would otherwise be taken for the
    // answer to the query that follows.
    EXPECT_EQ(ask(c.line), "") << c.line;
    EXPECT_EQ(ask(c.query), c.reply) << c.line;
  }
  // One check after the loop is enough: status bits accumulate until read and no row reads them,
  // so a refusal in any row would still show here.
  EXPECT_EQ(esr(), "0\n");
  EXPECT_EQ(error(), "ERROR 0\n");
}

TEST_F(Replies, CommandsThatAnswerNothingAreAccepted) {
  send({"STORE 7,12.500000,2.000000,0.250000,NF", "SEQUENCE STOP", "MINMAX RST", "*SAV 1",
        "*RCL 12", "*RST", "*CLS", ""});
  EXPECT_EQ(esr(), "0\n");
}

// Input may vary in letter case, in blanks around the header and the comma, and in a trailing tab
// or CR. Replies keep the one fixed form, so "DISPLAY  ps , po" reads back as "DISPLAY PS,PO". The
// tolerance ends at the values: "USET 1 2" is still refused.
TEST_F(Replies, LinesAreReadLeniently) {
  EXPECT_EQ(ask("uset 5\r"), "");
  EXPECT_EQ(ask("  Uset?\t\r"), "USET 5.000\n");
  EXPECT_EQ(ask("DISPLAY  ps , po"), "");
  EXPECT_EQ(ask("display?"), "DISPLAY PS,PO\n");
  // A switch takes 1 for ON and still reads back as the keyword. The number 2 is refused with
  // error 207.
  EXPECT_EQ(ask("OUTPUT 1"), "");
  EXPECT_EQ(ask("OUTPUT?"), "OUTPUT ON\n");
  EXPECT_EQ(esr(), "0\n");
}

TEST_F(Replies, EventStatusIsBareAndClearsOnReading) {
  // An unknown command sets bit 32. The first read returns it without a header, unlike "*TST 0",
  // and clears it, so the second read gives 0.
  send({"NOPE"});
  EXPECT_EQ(ask("*ESR?"), "32\n");
  EXPECT_EQ(ask("*ESR?"), "0\n");
}

}  // namespace
}  // namespace kelox::sim::test
