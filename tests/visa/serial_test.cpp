// ASRL sessions over a pseudo-terminal: settings applied and read back,
// refused settings reported, END_IN / END_OUT, exclusive open (a port in use
// waited for, and its holder named).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kelox_visa_io.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using Serial = FakeSessionTest<FakeInstrument::Transport::pty, 1000>;

TEST_F(Serial, DefaultsAndIdentity) {
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_ASRL_BAUD), 9600u);
  // The type must match the width of the attribute: the baud rate has 32 bits, the other settings
  // here 16.
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_DATA_BITS), 8);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_PARITY), VI_ASRL_PAR_NONE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_STOP_BITS), VI_ASRL_STOP_ONE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_FLOW_CNTRL), VI_ASRL_FLOW_NONE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_END_IN), VI_ASRL_END_TERMCHAR);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_END_OUT), VI_ASRL_END_NONE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_INTF_TYPE), VI_INTF_ASRL);
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_CLASS), "INSTR");
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME), fake.resource());  // path kept as written
}

TEST_F(Serial, SettingsAreAppliedAndReadBackFromThePort) {
  EXPECT_EQ(s.set(VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
  EXPECT_EQ(s.set(VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  EXPECT_EQ(s.set(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
  // Read back after all three changes, so this also shows that a later setting does not undo an
  // earlier one.
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_ASRL_BAUD), 115200u);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_STOP_BITS), VI_ASRL_STOP_TWO);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_FLOW_CNTRL), VI_ASRL_FLOW_XON_XOFF);
}

// Linux pseudo-terminals keep 8 data bits and no parity whatever is asked:
// the read-back catches that and reports it instead of pretending.
TEST_F(Serial, SettingThePortDropsIsAnErrorAndChangesNothing) {
  EXPECT_EQ(s.set(VI_ATTR_ASRL_DATA_BITS, 7), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(s.set(VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), VI_ERROR_NSUP_ATTR_STATE);
  // A refused setting must leave the reported value as it was, so that the attributes keep
  // describing the real port.
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_DATA_BITS), 8);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_PARITY), VI_ASRL_PAR_NONE);
  // Asking for what the port already has succeeds, so the errors above concern the value and not
  // the attribute.
  EXPECT_EQ(s.set(VI_ATTR_ASRL_DATA_BITS, 8), VI_SUCCESS);
}

TEST_F(Serial, SettingsThePortCannotTakeAreErrors) {
  struct Case {
    ViAttr attr;
    ViAttrState value;
  };
  // Data bits 4 and 9 lie on either side of the valid 5 to 8. The other rows are a rate, a
  // framing, a handshake or an END mode that this session cannot provide, and all share one
  // status.
  const Case cases[] = {
      {VI_ATTR_ASRL_BAUD, 12345},
      {VI_ATTR_ASRL_DATA_BITS, 9},
      {VI_ATTR_ASRL_DATA_BITS, 4},
      {VI_ATTR_ASRL_PARITY, 5},
      {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5},
      {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR},
      {VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK},
      {VI_ATTR_ASRL_END_OUT, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.set(c.attr, c.value), VI_ERROR_NSUP_ATTR_STATE) << std::hex << c.attr << " " << c.value;
  }
  // None of the refused values may have reached the port, so the defaults still stand.
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_ASRL_BAUD), 9600u);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_ASRL_STOP_BITS), VI_ASRL_STOP_ONE);
  // This attribute counts the bytes waiting to be read, so writing it has a status of its own.
  EXPECT_EQ(s.set(VI_ATTR_ASRL_AVAIL_NUM, 1), VI_ERROR_ATTR_READONLY);
}

TEST_F(Serial, ReadsEndAtTheLineFeedAndWritesAppendNothing) {
  // One reply holds two lines. The first read stops after the first line feed, with 7 bytes, and
  // the other 6 stay for the second read.
  fake.on("*IDN?", "ACME,1\nextra\n");
  ASSERT_EQ(s.write("*IDN?\n"), VI_SUCCESS);
  auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "ACME,1\n");
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "extra\n");
  // END_OUT is still at its default, so the instrument gets the six bytes written and no more.
  EXPECT_EQ(fake.received(), "*IDN?\n");
}

TEST_F(Serial, EndOutTermCharAppendsTheTermCharOnlyWithSendEnd) {
  ASSERT_EQ(s.set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
  ASSERT_EQ(s.write("VOLT 5"), VI_SUCCESS);
  // With SEND_END_EN off, the next write gets no line feed and runs into the one after it. The
  // wire carries "VOLT 5\nCURR 1;OUTP ON\n", which is two lines from three writes.
  ASSERT_EQ(s.set(VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(s.write("CURR 1;"), VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(s.write("OUTP ON"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"VOLT 5", "CURR 1;OUTP ON"}));
}

TEST_F(Serial, EndOutLastBitMarksTheFinalByte) {
  ASSERT_EQ(s.set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
  // The top bit is cleared on every byte but the last, and set on that one.
  ASSERT_EQ(s.write("\xC1" "BC"), VI_SUCCESS);
  // Without this the line feed would go out as 0x8A, its top bit set as the last byte, and
  // waitLines would see no complete line.
  ASSERT_EQ(s.set(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE), VI_SUCCESS);
  ASSERT_EQ(s.write("\n"), VI_SUCCESS);
  fake.waitLines(1);
  // 0xC1 lost its top bit and became A, B was unchanged, and C, 0x43, gained the bit and became
  // 0xC3.
  EXPECT_EQ(fake.received(), "AB\xC3\n");
}

TEST_F(Serial, EndInModes) {
  // Kept short because the first read below is meant to run into it.
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  fake.on("A", "one\ntwo");
  ASSERT_EQ(s.write("A\n"), VI_SUCCESS);
  // The count of 100 exceeds the reply, so the read cannot end by filling its buffer.
  auto r = s.read(100);
  EXPECT_EQ(r.status, VI_ERROR_TMO);  // the line feed is no END now
  // A read that times out still hands over the bytes that arrived before.
  EXPECT_EQ(r.bytes, "one\ntwo");

  ASSERT_EQ(s.set(VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
  // Only the third byte, 0xFA, has its top bit set. The read must end with that byte included and
  // leave zz unread.
  fake.on("B", std::string("xy\xFAzz", 5));
  ASSERT_EQ(s.write("B\n"), VI_SUCCESS);
  r = s.read(100);
  // The end came from the END condition and not from a termination character, hence plain
  // VI_SUCCESS.
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.bytes, std::string("xy\xFA", 3));
}

std::string causeOf(ViObject vi, ViStatus* status) {
  char text[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viGetAttribute(vi, KELOX_ATTR_CAUSE_STATUS, status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, KELOX_ATTR_CAUSE, text), VI_SUCCESS);
  return text;
}

// A port has one owner at a time. Another open waits for it up to its own
// time-out, then is refused naming the holder; one that waits while the
// holder lets go gets the port (two programs taking turns).
TEST_F(Serial, APortInUseIsWaitedForThenRefusedNamingItsHolder) {
  using Clock = std::chrono::steady_clock;
  const std::string& name = fake.resource();
  ViSession other = VI_NULL;
  auto start = Clock::now();
  EXPECT_EQ(viOpen(s.rm, name.c_str(), VI_NULL, 300, &other), VI_ERROR_RSRC_BUSY);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(other, static_cast<ViSession>(VI_NULL));
  ViStatus status = VI_SUCCESS;
  EXPECT_EQ(causeOf(s.rm, &status).rfind("port in use by another session of this process " +
                                            std::to_string(::getpid()) + " (",
                                        0),
            0u);
  EXPECT_EQ(status, VI_ERROR_RSRC_BUSY);
  ASSERT_EQ(viClose(s.vi), VI_SUCCESS);

  // Another process locks the port as a session does, and lets go when told.
  const std::string path = name.substr(4, name.size() - 4 - 7);  // ASRL/dev/...::INSTR
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::prctl(PR_SET_NAME, "port-holder");
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    ::usleep(200000);
    ::_exit(0);
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');
  EXPECT_EQ(viOpen(s.rm, name.c_str(), VI_NULL, 300, &other), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(causeOf(s.rm, &status), "port in use by process " + std::to_string(holder) + " (port-holder)");
  (void)!::write(go[1], "x", 1);  // the holder lets go 0.2 s from now
  start = Clock::now();
  EXPECT_EQ(viOpen(s.rm, name.c_str(), VI_NULL, 3000, &other), VI_SUCCESS);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace kelox::test
