// SIM: control lines switch the simulator's faults; they are never the
// instrument's own and leave its event status alone.
#include "sim_fixture.hpp"

namespace kelox::sim::test {
namespace {

// Exercises the SIM: control lines that make the simulator misbehave on purpose. Some faults
// change the reply text itself, while delay and drop are only reported in the Outcome of
// handleLine for the caller to carry out. Fault switches and the load belong to the shared
// simulator, but the drop countdown belongs to one client. Refused control lines leave a note in
// the Outcome instead of an instrument error.
class Faults : public SimTest {};

TEST_F(Faults, SilentRunsQueriesWithoutAnswering) {
  send({"SIM:SILENT ON", "USET 5", "USET?", "FOO?"});
  EXPECT_EQ(ask("SIM:SILENT?"), "SIM:SILENT ON\n");  // control answers are never faulted
  send({"SIM:SILENT OFF"});
  // The value 5 was set while the simulator was silent, so only the answer was held back and not
  // the command.
  EXPECT_EQ(ask("USET?"), "USET 5.000\n");
  EXPECT_EQ(status(), "32/101");  // the unanswered FOO? still counted
}

TEST_F(Faults, GarbageReplacesEveryReply) {
  send({"SIM:GARBAGE ON"});
  EXPECT_EQ(ask("USET?"), "#!~GARBAGE~!#\n");
  EXPECT_EQ(ask("*ESR?"), "#!~GARBAGE~!#\n");
  EXPECT_EQ(ask("USET 1"), "");  // commands still answer nothing
  send({"SIM:GARBAGE OFF"});
  EXPECT_EQ(ask("USET?"), "USET 1.000\n");
}

// The USB faults are switches the USB front end reads; replies stay as they are.
TEST_F(Faults, UsbSwitchesAreSetAndQueried) {
  for (const char* name : {"NOSHORT", "BADTAG", "STALL"}) {
    const std::string sw = std::string("SIM:") + name;
    EXPECT_EQ(ask(sw + "?"), sw + " OFF\n");
    send({sw + " ON"});
    EXPECT_EQ(ask(sw + "?"), sw + " ON\n");
    EXPECT_EQ(ask("USET?"), "USET 0.000\n");
  }
  // The loop never switches a fault off again, so all three are on together here, and one
  // SIM:RESET has to clear them all.
  EXPECT_TRUE(sim.faults.noShortPacket && sim.faults.wrongTag && sim.faults.stall);
  send({"SIM:RESET"});
  EXPECT_FALSE(sim.faults.noShortPacket || sim.faults.wrongTag || sim.faults.stall);
}

TEST_F(Faults, DelayIsHandedToTheTransport) {
  send({"SIM:DELAY 250"});
  const Outcome out = client.handleLine("USET?");
  EXPECT_EQ(out.reply, "USET 0.000\n");
  EXPECT_EQ(out.delayMs, 250);
  // Control lines are answered without delay even while 250 ms is set, so a test can always steer
  // the simulator promptly.
  EXPECT_EQ(client.handleLine("SIM:DELAY?").delayMs, 0);
}

TEST_F(Faults, DropClosesAfterTheNthLineWithItsReply) {
  send({"SIM:DROP 2"});
  // The count starts with the line after SIM:DROP 2: USET 1 is the first and survives, USET? is
  // the second and closes.
  EXPECT_FALSE(client.handleLine("USET 1").drop);
  const Outcome out = client.handleLine("USET?");
  EXPECT_TRUE(out.drop);
  EXPECT_EQ(out.reply, "USET 1.000\n");
  EXPECT_FALSE(client.handleLine("USET?").drop);  // once only

  // A count of 0 drops on the control line itself, without waiting for another line. OFF cancels a
  // countdown that is still pending.
  EXPECT_TRUE(client.handleLine("SIM:DROP 0").drop);
  send({"SIM:DROP 1", "SIM:DROP OFF"});
  EXPECT_FALSE(client.handleLine("USET?").drop);
}

TEST_F(Faults, DropCountsForTheConnectionThatAskedOnly) {
  Client other(sim);
  send({"SIM:DROP 1"});
  // The other client's line must not use up the count. With a shared countdown this line would be
  // the one dropped.
  EXPECT_FALSE(other.handleLine("USET?").drop);
  EXPECT_TRUE(client.handleLine("USET?").drop);
}

TEST_F(Faults, InjectedErrorLandsOnTheNextInstrumentLine) {
  send({"SIM:ERROR 16"});
  // A control line does not consume the injected error; it waits for USET 1, which then reports
  // number 401.
  EXPECT_EQ(ask("SIM:LOAD?"), "SIM:LOAD 10.000\n");
  send({"USET 1"});
  EXPECT_EQ(status(), "16/401");
  send({"USET 2"});
  EXPECT_EQ(status(), "0/0");
  send({"SIM:ERROR 40"});
  EXPECT_EQ(ask("*ESR?"), "0\n");  // applied after the reading line itself
  EXPECT_EQ(ask("*ESR?"), "40\n");
}

TEST_F(Faults, LoadAndClock) {
  send({"ISET 10", "USET 10", "OUTPUT ON", "sim:load 5.0"});  // control lines are case-blind too
  // 10 V across 5 ohms gives 2 A, well under the 10 A limit. After SIM:RESET the load is back at
  // 10 ohms and the current is 1 A, so the set points and the output state survive that reset.
  EXPECT_EQ(ask("IOUT?"), "IOUT 2.000\n");
  send({"SIM:ADVANCE 2.5"});
  EXPECT_EQ(ask("SIM:TIME?"), "SIM:TIME 2.500\n");
  send({"SIM:RESET"});
  EXPECT_EQ(ask("SIM:LOAD?"), "SIM:LOAD 10.000\n");
  EXPECT_EQ(ask("IOUT?"), "IOUT 1.000\n");
}

TEST_F(Faults, RefusedControlLinesAreNotedAndTouchNothing) {
  for (const char* line : {"SIM:", "SIM:FOO", "SIM:DELAY -1", "SIM:LOAD 0", "SIM:SILENT MAYBE",
                           "SIM:RESET 1", "SIM:DROP?", "SIM:ADVANCE 1e7", "SIM:ERROR 256"}) {
    const Outcome out = client.handleLine(line);
    EXPECT_EQ(out.reply, "") << line;
    EXPECT_FALSE(out.note.empty()) << line;
    EXPECT_FALSE(out.drop) << line;
  }
  // The refusals appear only in the note, so the instrument's own status stays clear. The time of
  // 0 shows that the oversized ADVANCE moved nothing.
  EXPECT_EQ(status(), "0/0");
  EXPECT_EQ(ask("SIM:TIME?"), "SIM:TIME 0.000\n");
}

TEST_F(Faults, AnOverlongLineIsOneCommandError) {
  // An overlong line has its own entry point because its text was discarded before it could be
  // interpreted.
  EXPECT_EQ(client.handleOverlongLine().reply, "");
  EXPECT_EQ(status(), "32/103");
}

}  // namespace
}  // namespace kelox::sim::test
