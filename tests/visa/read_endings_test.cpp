// How a read ends over a real TCPIP SOCKET session: count, termination
// character, time-out (with the bytes so far), lost connection; pending
// input; a late reply never answers the next query.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/interval_timer.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using SocketRead = FakeSessionTest<>;

TEST_F(SocketRead, WithoutTermCharEndsOnCountAndKeepsTheRest) {
  fake.on("Q", "abcdef\n");
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  auto r = s.read(3);
  EXPECT_EQ(r.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.bytes, "abc");
  r = s.read(4);
  EXPECT_EQ(r.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.bytes, "def\n");
}

TEST_F(SocketRead, TermCharEndsTheReadAndLaterLinesWait) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  fake.on("Q", "one\ntwo\nthree");
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "one\n");
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "two\n");
  // A count that ends inside pending input leaves the rest pending.
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  r = s.read(2);
  EXPECT_EQ(r.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.bytes, "th");
  r = s.read();
  EXPECT_EQ(r.status, VI_ERROR_TMO);
  EXPECT_EQ(r.bytes, "ree");
}

TEST_F(SocketRead, OtherTermCharAndACountThatStopsBeforeIt) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  fake.on("Q", "abcd;ef;");
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  auto r = s.read(4);  // the ';' lies beyond the count
  EXPECT_EQ(r.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.bytes, "abcd");
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, ";");
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "ef;");
}

TEST_F(SocketRead, ReplyInPiecesIsOneLine) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response piecewise{"USET 12.500\n"};
  piecewise.chunkSize = 3;
  piecewise.chunkGap = 20ms;
  fake.on("USET?", piecewise);
  ASSERT_EQ(s.write("USET?\n"), VI_SUCCESS);
  const auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "USET 12.500\n");
}

TEST_F(SocketRead, TimeOutReturnsTheBytesSoFarWithinItsBound) {
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  fake.on("Q", "partial");  // no line end: a socket read cannot end on its own
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  const auto r = s.read(100);
  EXPECT_EQ(r.status, VI_ERROR_TMO);
  EXPECT_EQ(r.bytes, "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // bounded, not a speed target
}

TEST_F(SocketRead, ImmediateTimeOutTakesOnlyWhatIsThere) {
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  auto r = s.read(10);
  EXPECT_EQ(r.status, VI_ERROR_TMO);
  EXPECT_EQ(r.bytes, "");
}

TEST_F(SocketRead, InfiniteTimeOutWaitsForTheReply) {
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response late{"done\n"};
  late.delay = 300ms;
  fake.on("Q", late);
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  const auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "done\n");
}

// The socket keeps the wait it last used between reads; each read must still
// follow the session time-out in force when it starts.
TEST_F(SocketRead, EachReadFollowsTheTimeOutInForce) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  fake.on("Q", "abcdef\n");
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  auto r = s.read(1);  // takes one byte from the socket, the rest stays there
  EXPECT_EQ(r.status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r.bytes, "a");

  // An immediate read still takes what has arrived.
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "bcdef\n");
  EXPECT_EQ(s.read().status, VI_ERROR_TMO);

  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  r = s.read();
  EXPECT_EQ(r.status, VI_ERROR_TMO);
  EXPECT_EQ(r.bytes, "");

  // A reply later than the last short time-out, on an infinite one.
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  Response late{"done\n"};
  late.delay = 300ms;
  fake.on("SLOW?", late);
  ASSERT_EQ(s.write("SLOW?\n"), VI_SUCCESS);
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "done\n");

  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "abcdef\n");
}

TEST_F(SocketRead, PeerThatClosesIsConnectionLostNotNoData) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response r1{"last\n"};
  r1.close = Response::Close::after;
  fake.on("BYE", r1);
  ASSERT_EQ(s.write("BYE\n"), VI_SUCCESS);
  auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "last\n");
  r = s.read();
  EXPECT_EQ(r.status, VI_ERROR_CONN_LOST);
  EXPECT_EQ(r.bytes, "");
  // The loss stays: a write now reaches no one and must not report success.
  EXPECT_EQ(s.write("AGAIN\n"), VI_ERROR_CONN_LOST);
}

TEST_F(SocketRead, ConnectionLostMidwayKeepsTheBytesReceived) {
  Response cut{"0123456789"};
  cut.close = Response::Close::midway;
  fake.on("Q", cut);
  ASSERT_EQ(s.write("Q\n"), VI_SUCCESS);
  const auto r = s.read(100);
  EXPECT_EQ(r.status, VI_ERROR_CONN_LOST);
  EXPECT_EQ(std::string("0123456789").compare(0, r.bytes.size(), r.bytes), 0);
}

TEST_F(SocketRead, LateReplyIsDiscardedBeforeTheNextQuery) {
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response late{"LATE 1\n"};
  late.delay = 500ms;
  fake.on("SLOW?", late);
  fake.on("FAST?", "FAST 2\n");
  ASSERT_EQ(s.write("SLOW?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read().status, VI_ERROR_TMO);
  std::this_thread::sleep_for(900ms);  // the late reply arrives meanwhile
  ASSERT_EQ(s.write("FAST?\n"), VI_SUCCESS);
  const auto r = s.read();
  EXPECT_EQ(r.status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r.bytes, "FAST 2\n");
}

TEST_F(SocketRead, WriteSendsTheBytesUnchanged) {
  ASSERT_EQ(s.write("VOLT 5"), VI_SUCCESS);  // nothing appended on a socket
  ASSERT_EQ(s.write("\nCURR 1\r\n"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"VOLT 5", "CURR 1\r"}));
  ViUInt32 n = 99;
  EXPECT_EQ(viWrite(s.vi, reinterpret_cast<ViConstBuf>("x"), 0, &n), VI_SUCCESS);
  EXPECT_EQ(n, 0u);
}

TEST_F(SocketRead, ClearDropsPendingInput) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  fake.on("TWO?", "first\nsecond\n");
  fake.on("ONE?", "only\n");
  ASSERT_EQ(s.write("TWO?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read().bytes, "first\n");
  EXPECT_EQ(viClear(s.vi), VI_SUCCESS);
  ASSERT_EQ(s.write("ONE?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read().bytes, "only\n");
}

// A reply still arriving when viClear comes is dropped whole: nothing from
// before the clear is read after it.
TEST_F(SocketRead, ClearDropsInputStillArriving) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response slow{std::string(24, 'A') + "\n"};
  slow.chunkSize = 2;
  slow.chunkGap = std::chrono::milliseconds(5);
  fake.on("SLOW?", slow);
  fake.on("ONE?", "only\n");
  ASSERT_EQ(s.write("SLOW?\n"), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));  // part of it is here
  EXPECT_EQ(viClear(s.vi), VI_SUCCESS);
  ASSERT_EQ(s.write("ONE?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read().bytes, "only\n");
}

// The same while the process takes a signal every millisecond: the clear's
// quiet period is measured by the clock, not ended by the first signal.
TEST_F(SocketRead, ClearDropsInputStillArrivingWhileSignalsCome) {
  ASSERT_EQ(s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  Response slow{std::string(24, 'A') + "\n"};
  slow.chunkSize = 2;
  slow.chunkGap = std::chrono::milliseconds(5);
  fake.on("SLOW?", slow);
  fake.on("ONE?", "only\n");
  ASSERT_EQ(s.write("SLOW?\n"), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  {
    IntervalTimer timer(Signals::every1ms);
    EXPECT_EQ(viClear(s.vi), VI_SUCCESS);
  }
  ASSERT_EQ(s.write("ONE?\n"), VI_SUCCESS);
  EXPECT_EQ(s.read().bytes, "only\n");
}

TEST_F(SocketRead, StatusByteAndTriggerNeedTheStringProtocol) {
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(s.vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  ASSERT_EQ(s.set(VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  fake.on("*STB?", "72\n");
  EXPECT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 72);
  EXPECT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"*STB?", "*TRG"}));
}

TEST(SocketParallel, ABlockedReadDoesNotStopAnotherSession) {
  FakeInstrument slow, quick;
  VisaSession a(slow.resource(), VI_TMO_INFINITE), b(quick.resource());
  ASSERT_EQ(a.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(b.set(VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  quick.on("Q", "A\n");
  std::thread blocked([&] { EXPECT_EQ(a.read().bytes, "wake\n"); });
  ASSERT_EQ(b.write("Q\n"), VI_SUCCESS);
  EXPECT_EQ(b.read().bytes, "A\n");  // would hang behind a global lock
  while (!slow.connected()) std::this_thread::sleep_for(10ms);
  slow.sendUnasked("wake\n");
  blocked.join();
}

}  // namespace
}  // namespace kelox::test
