// The fake instrument seen from a plain socket or terminal client: what it
// records, what it answers, and how it ends a connection.
#include "support/fake_instrument.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/raw_client.hpp"

namespace kelox::test {
namespace {

using ::testing::ElementsAre;
using Close = Response::Close;

// The raw stream and the split lines differ here: received() keeps the line feeds and the
// unfinished "partial", while waitLines() shows only lines that a line feed has ended.
TEST(FakeInstrument, RecordsLinesWithoutLineFeedAndKeepsCarriageReturn) {
  FakeInstrument fake;
  auto client = RawClient::tcp(fake.port());
  client.send("UOUT 1.5\nOUTP?\r\n");
  client.send("partial");
  EXPECT_THAT(fake.waitLines(2), ElementsAre("UOUT 1.5", "OUTP?\r"));
  EXPECT_EQ(fake.received(), "UOUT 1.5\nOUTP?\r\npartial");
  EXPECT_EQ(fake.resource(), "TCPIP0::127.0.0.1::" + std::to_string(fake.port()) + "::SOCKET");
}

TEST(FakeInstrument, OneShotAnswersComeFirstInOrderThenThePermanentOne) {
  FakeInstrument fake;
  // The permanent answer is registered first on purpose, so that the one-shot answers must win by
  // kind and not by order of registration.
  fake.on("IOUT?", "IOUT 0.100\n");
  fake.once("IOUT?", "IOUT 1.000\n");
  fake.once("IOUT?", "IOUT 2.000\n");
  auto client = RawClient::tcp(fake.port());
  for (const char* want : {"IOUT 1.000\n", "IOUT 2.000\n", "IOUT 0.100\n", "IOUT 0.100\n"}) {
    client.send("IOUT?\n");
    EXPECT_EQ(client.readLine(), want);
  }
  // Unknown lines get no answer, and a cleared table answers nothing.
  fake.clearAnswers();
  client.send("*IDN?\nIOUT?\n");
  // An answer that had gone out ahead of the marker would be read in its place, so reading the
  // marker first stands for silence without waiting out the 5 s read limit.
  fake.sendUnasked("marker\n");
  EXPECT_EQ(client.readLine(), "marker\n");
}

TEST(FakeInstrument, ChunkedReplyWithNulBytesArrivesWhole) {
  FakeInstrument fake;
  std::string big;
  // 251 does not divide 4096, so each full piece starts 80 values further on than the last (4096 =
  // 16 * 251 + 80), and a swapped or repeated piece would not compare equal.
  for (int i = 0; i < 20000; ++i) big.push_back(static_cast<char>(i % 251));  // includes NULs
  fake.on("DUMP?", Response{big, 5ms, 4096, 1ms});
  auto client = RawClient::tcp(fake.port());
  client.send("DUMP?\n");
  EXPECT_EQ(client.readBytes(big.size()), big);
}

TEST(FakeInstrument, ClosesBeforeMidwayOrAfterTheReply) {
  const struct {
    Close close;
    const char* expected;
  } cases[] = {
      {Close::before, ""},
      {Close::midway, "0123"},
      {Close::after, "01234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.close));
    FakeInstrument fake;
    Response r{"01234567"};
    // The reply has eight bytes, so Close::midway must let exactly four through.
    r.close = c.close;
    fake.on("Q?", r);
    auto client = RawClient::tcp(fake.port());
    client.send("Q?\n");
    EXPECT_EQ(client.readToEnd(), c.expected);
    // readToEnd() also returns after 5 s of silence, so only ended() proves that the stream was
    // closed.
    EXPECT_TRUE(client.ended());  // a clean end of stream, not a reset
    EXPECT_FALSE(fake.connected());
  }
}

TEST(FakeInstrument, DelayedReplyDoesNotHoldUpRecordingOrShutdown) {
  // Held by pointer so that the test can destroy the fake while the client is still open.
  auto fake = std::make_unique<FakeInstrument>();
  // 60 s is far beyond the client's 5 s read limit, so waiting for this reply would show as a
  // failure or a long stall.
  fake->on("SLOW?", Response{"late\n", 60s});
  fake->on("FAST?", "fast\n");
  auto client = RawClient::tcp(fake->port());
  client.send("SLOW?\nFAST?\nNEXT\n");
  EXPECT_THAT(fake->waitLines(3), ElementsAre("SLOW?", "FAST?", "NEXT"));
  // Replies keep line order, so the fast one waits behind the slow one; the
  // destructor must not wait for either.
  fake.reset();
  EXPECT_EQ(client.readToEnd(), "");
}

TEST(FakeInstrument, RepliesLeaveInLineOrderAndCanBeAwaited) {
  FakeInstrument fake;
  fake.on("SLOW?", Response{"late\n", 50ms});
  fake.on("FAST?", "fast\n");
  auto client = RawClient::tcp(fake.port());
  client.send("SLOW?\nFAST?\n");
  EXPECT_TRUE(fake.waitRepliesSent());
  // Ten bytes are the two five-byte replies together, which checks their order across both lines.
  EXPECT_EQ(client.readBytes(10), "late\nfast\n");
}

TEST(FakeInstrument, ServesSessionsOneAfterAnother) {
  FakeInstrument fake;
  fake.esr(4);
  EXPECT_EQ(fake.connectionsAccepted(), 0);
  EXPECT_FALSE(fake.connected());
  for (int session = 1; session <= 3; ++session) {
    auto client = RawClient::tcp(fake.port());
    EXPECT_TRUE(fake.connected());
    EXPECT_EQ(fake.connectionsAccepted(), session);
    client.send("*ESR?\n");
    EXPECT_EQ(client.readLine(), "4\n");
    client.close();
    EXPECT_FALSE(fake.connected());
  }
  // Recorded lines outlive a connection: one from each of the three sessions is kept until
  // clearLines().
  EXPECT_THAT(fake.lines(), ElementsAre("*ESR?", "*ESR?", "*ESR?"));
  fake.clearLines();
  EXPECT_THAT(fake.lines(), ElementsAre());
}

TEST(FakeInstrument, DropConnectionEndsTheStreamAndLaterInputIsNotRecorded) {
  FakeInstrument fake;
  auto client = RawClient::tcp(fake.port());
  fake.sendUnasked("stray\n");
  // Reading the stray line first proves that the session is up before it is dropped.
  EXPECT_EQ(client.readLine(), "stray\n");
  fake.dropConnection();
  EXPECT_FALSE(fake.connected());
  // send() throws when a write fails, so the write after the drop has to be accepted as well.
  client.send("AFTER\n");
  EXPECT_EQ(client.readToEnd(), "");
  EXPECT_TRUE(client.ended());
  EXPECT_THAT(fake.lines(), ElementsAre());
}

TEST(FakeInstrument, PseudoTerminalRoundTrip) {
  FakeInstrument fake(FakeInstrument::Transport::pty);
  const std::string res = fake.resource();
  ASSERT_EQ(res.rfind("ASRL/dev/", 0), 0u) << res;
  ASSERT_EQ(res.substr(res.size() - 7), "::INSTR");
  EXPECT_EQ(fake.port(), 0);
  // The explicit length of 7 keeps the NUL; built from the bare literal the string would stop
  // after "ID". The key ends in a carriage return because lines keep theirs.
  fake.on("*IDN?\r", std::string("ID\0,1\r\n", 7));
  // Takes the device path out of the resource name by cutting "ASRL" (4) in front and "::INSTR"
  // (7) behind.
  auto tty = RawClient::tty(res.substr(4, res.size() - 4 - 7));
  tty.send("*IDN?\r\n");
  EXPECT_EQ(tty.readBytes(7), std::string("ID\0,1\r\n", 7));  // raw: no translation, no echo
  EXPECT_THAT(fake.waitLines(1), ElementsAre("*IDN?\r"));
  EXPECT_TRUE(fake.connected());
}

}  // namespace
}  // namespace kelox::test
