// Formatted I/O through a real session: the conversions the driver uses,
// the flush modes, viQueryf, viFlush and viSetBuf, and the caller-buffer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

// Each test scripts replies on the fake instrument, drives the session through formatted calls,
// then checks the parsed values and, in some tests, the lines that reached the fake. The fixture
// applies the driver's settings before each test; tests that need another flush mode or buffer
// size set it before any formatted traffic. The last test stands apart with its own fake and
// session and without those settings, because it formats only to and from memory.
class Formatted : public FakeSessionTest<> {
 protected:
  void SetUp() override {
    FakeSessionTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before the session is used.
    if (!HasFatalFailure()) s.useDriverSettings();
  }
};

TEST_F(Formatted, EsrQueryStoresALong) {
  fake.esr(32);
  long esr = -1;
  EXPECT_EQ(viQueryf(s.vi, "*ESR?\n", "%ld", &esr), VI_SUCCESS);
  EXPECT_EQ(esr, 32);
  EXPECT_EQ(fake.waitLines(1), std::vector<std::string>{"*ESR?"});
}

TEST_F(Formatted, IdentificationScanTakesTheManufacturerField) {
  fake.on("*IDN?", "ACME INSTRUMENTS,MODEL 7,123,1.0\n");
  char text[2048];
  // With every byte set to 'x', the string comparison passes only if the scan writes its own
  // terminating null.
  std::memset(text, 'x', sizeof text);
  // "%*[^ ]" skips "ACME", the blank matches the space, and "%2047[^,]" stores "INSTRUMENTS" and
  // stops at the comma. The final "%*[\r\n]" then meets the 'M' of "MODEL 7" and matches nothing,
  // yet the query must still succeed.
  EXPECT_EQ(viQueryf(s.vi, "*IDN?\n", "%*[^ ] %2047[^,],%*[\r\n]", text), VI_SUCCESS);
  EXPECT_STREQ(text, "INSTRUMENTS");
}

TEST_F(Formatted, IdentificationScanIsBoundedByItsWidth) {
  const std::string longField(3000, 'M');
  fake.on("*IDN?", "ACME " + longField + ",MODEL 7,123,1.0\n");
  struct {
    char text[2048];
    // Lies directly behind text, so even a terminator written one byte too far would change it.
    char guard[16];
  } out;
  std::memset(&out, 'g', sizeof out);
  EXPECT_EQ(viQueryf(s.vi, "*IDN?\n", "%*[^ ] %2047[^,],%*[\r\n]", out.text), VI_SUCCESS);
  // The width cuts the 3000 'M's at 2047; with the terminating null that fills the 2048 bytes
  // exactly.
  EXPECT_EQ(std::strlen(out.text), 2047u);
  EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(16, 'g'));
  // Flush on access: the rest of the long reply does not answer the next query.
  fake.esr(4);
  long esr = -1;
  EXPECT_EQ(viQueryf(s.vi, "*ESR?\n", "%ld", &esr), VI_SUCCESS);
  EXPECT_EQ(esr, 4);
}

TEST_F(Formatted, FlushOnAccessDropsTheRestOfAReplyLongerThanTheBuffer) {
  // The scan uses 12 characters of a 122-byte reply, so with 16 bytes of buffer most of the reply
  // has not been buffered when it stops. Emptying the buffer alone would leave the rest to be
  // scanned as the answer to *ESR?.
  ASSERT_EQ(viSetBuf(s.vi, VI_READ_BUF, 16), VI_SUCCESS);
  fake.on("*IDN?", "ACME " + std::string(100, 'M') + ",MODEL 7,123,1.0\n");
  fake.esr(8);
  char text[8] = "";
  EXPECT_EQ(viQueryf(s.vi, "*IDN?\n", "%*[^ ] %7[^,],%*[\r\n]", text), VI_SUCCESS);
  EXPECT_STREQ(text, "MMMMMMM");
  long esr = -1;
  EXPECT_EQ(viQueryf(s.vi, "*ESR?\n", "%ld", &esr), VI_SUCCESS);
  EXPECT_EQ(esr, 8);
}

TEST_F(Formatted, RevisionScanTakesTheFourthFieldUpToTheLineEnd) {
  fake.on("*IDN?", "ACME INSTRUMENTS,MODEL 7,123,1.0\r\n");
  char firmware[256] = "untouched";
  // After "ACME" the three suppressed fields pass over "INSTRUMENTS", "MODEL 7" and "123".
  // Excluding both '\r' and '\n' from the last set keeps the carriage return out of the stored
  // "1.0".
  EXPECT_EQ(viQueryf(s.vi, "*IDN?\n", "%*[^ ] %*[^,],%*[^,],%*[^,],%255[^\r\n]", firmware),
            VI_SUCCESS);
  EXPECT_STREQ(firmware, "1.0");

  fake.on("*IDN?", "ACME INSTRUMENTS,MODEL 7,123," + std::string(400, 'F') + "\n");
  struct {
    char text[256];
    char guard[8];
  } out;
  std::memset(&out, 'g', sizeof out);
  EXPECT_EQ(viQueryf(s.vi, "*IDN?\n", "%*[^ ] %*[^,],%*[^,],%*[^,],%255[^\r\n]", out.text),
            VI_SUCCESS);
  // 255 of the 400 'F's are kept, leaving the last byte of text for the null.
  EXPECT_EQ(std::string(out.text), std::string(255, 'F'));
  EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(8, 'g'));
}

TEST_F(Formatted, PrintfSendsTheTextAndTheLineEnd) {
  EXPECT_EQ(viPrintf(s.vi, "%s\n", "OUTP ON"), VI_SUCCESS);
  EXPECT_EQ(viPrintf(s.vi, "*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"OUTP ON", "*IDN?"}));
  // waitLines gives lines without their '\n', so the raw bytes are compared too: one line end per
  // message and nothing added.
  EXPECT_EQ(fake.received(), "OUTP ON\n*IDN?\n");
}

TEST_F(Formatted, ScanfReadsOneReplyAndDropsWhatTheFormatLeft) {
  fake.on("A?", "5 and more\n");
  fake.on("B?", "7\n");
  long n = 0;
  ASSERT_EQ(viPrintf(s.vi, "A?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(s.vi, "%ld", &n), VI_SUCCESS);
  EXPECT_EQ(n, 5);
  // The first scan stopped after the 5. Had " and more\n" stayed in the buffer, this second scan
  // would meet "and" instead of 7.
  ASSERT_EQ(viPrintf(s.vi, "B?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(s.vi, "%ld", &n), VI_SUCCESS);
  EXPECT_EQ(n, 7);
}

TEST_F(Formatted, WithFlushDisabledTheRestWaitsForTheNextScan) {
  ASSERT_EQ(s.set(VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
  fake.on("A?", "5 rest\n");
  long n = 0;
  char word[16] = "";
  ASSERT_EQ(viPrintf(s.vi, "A?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(s.vi, "%ld", &n), VI_SUCCESS);
  // No new query is sent: this scan goes on in the same reply, skips the blank before "rest" and
  // stops at the line end.
  EXPECT_EQ(viScanf(s.vi, "%15s", word), VI_SUCCESS);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(word, "rest");
}

TEST_F(Formatted, WriteBufferWaitsUntilFlushedWhenFull) {
  ASSERT_EQ(s.set(VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_SUCCESS);
  EXPECT_EQ(viPrintf(s.vi, "VOLT %d", 5), VI_SUCCESS);
  ViUInt32 n = 0;
  // viWrite does not go through the formatted write buffer, so *CLS overtakes the text printed
  // before it.
  ASSERT_EQ(viWrite(s.vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(1), std::vector<std::string>{"*CLS"});  // the printf text waits
  EXPECT_EQ(viFlush(s.vi, VI_WRITE_BUF), VI_SUCCESS);
  // The flush sent "VOLT 5" without a line end, so the fake has no complete line yet. A '\n' in
  // the format goes out at once even in this mode.
  EXPECT_EQ(viPrintf(s.vi, "\n"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(2), (std::vector<std::string>{"*CLS", "VOLT 5"}));
}

TEST_F(Formatted, DiscardedWriteBufferIsNeverSent) {
  ASSERT_EQ(s.set(VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_SUCCESS);
  EXPECT_EQ(viPrintf(s.vi, "WRONG"), VI_SUCCESS);
  EXPECT_EQ(viFlush(s.vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viPrintf(s.vi, "RIGHT\n"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(1), std::vector<std::string>{"RIGHT"});
}

TEST_F(Formatted, SmallBuffersStillCarryLongMessages) {
  // Both the 10-byte query and the 13-byte reply need several fills of a 4-byte buffer.
  ASSERT_EQ(viSetBuf(s.vi, VI_READ_BUF | VI_WRITE_BUF, 4), VI_SUCCESS);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_WR_BUF_SIZE), 4u);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_RD_BUF_SIZE), 4u);
  fake.on("SYST:ERR?", "0,\"No error\"\n");
  char text[64] = "";
  // The arguments of the write format come first, then those of the read format: "SYST:ERR?" feeds
  // "%s" and text receives the reply.
  EXPECT_EQ(viQueryf(s.vi, "%s\n", "%63[^\n]", "SYST:ERR?", text), VI_SUCCESS);
  EXPECT_STREQ(text, "0,\"No error\"");
  EXPECT_EQ(fake.waitLines(1), std::vector<std::string>{"SYST:ERR?"});
}

TEST_F(Formatted, QueryDiscardsWhatAnEarlierScanLeft) {
  ASSERT_EQ(s.set(VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
  fake.on("A?", "1 2\n");
  fake.on("B?", "3\n");
  long n = 0;
  ASSERT_EQ(viQueryf(s.vi, "A?\n", "%ld", &n), VI_SUCCESS);
  // The first query leaves " 2\n" in the read buffer and flushing is disabled, so viQueryf itself
  // must drop it; otherwise n would become 2. A plain viScanf would carry on with the leftover.
  ASSERT_EQ(viQueryf(s.vi, "B?\n", "%ld", &n), VI_SUCCESS);
  EXPECT_EQ(n, 3);
}

TEST_F(Formatted, ReadBufferFlushResynchronisesToTheNextMessage) {
  ASSERT_EQ(s.set(VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
  ASSERT_EQ(viSetBuf(s.vi, VI_READ_BUF, 4), VI_SUCCESS);
  fake.on("LONG?", "0123456789\n");
  fake.on("N?", "42\n");
  char head[8] = "";
  ASSERT_EQ(viQueryf(s.vi, "LONG?\n", "%2c", head), VI_SUCCESS);
  // "%2c" stores no terminating null, hence the explicit length.
  EXPECT_EQ(std::string(head, 2), "01");
  EXPECT_EQ(viFlush(s.vi, VI_READ_BUF), VI_SUCCESS);  // reads and drops "23456789\n"
  ASSERT_EQ(viPrintf(s.vi, "N?\n"), VI_SUCCESS);
  long n = 0;
  EXPECT_EQ(viScanf(s.vi, "%ld", &n), VI_SUCCESS);
  EXPECT_EQ(n, 42);
}

TEST_F(Formatted, ScanTimesOutWhenNoReplyComes) {
  ASSERT_EQ(s.set(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  long n = -1;
  EXPECT_EQ(viQueryf(s.vi, "SILENT?\n", "%ld", &n), VI_ERROR_TMO);
  // A scan that times out before any input must leave the caller's variable alone.
  EXPECT_EQ(n, -1);
}

TEST_F(Formatted, FlushMasksAreChecked) {
  // An empty mask, three masks that ask to both flush and discard the same buffer, and a bit that
  // belongs to no buffer.
  const ViUInt16 bad[] = {0, VI_READ_BUF | VI_READ_BUF_DISCARD,
                          VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
                          VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD, 0x100};
  for (ViUInt16 mask : bad) EXPECT_EQ(viFlush(s.vi, mask), VI_ERROR_INV_MASK) << mask;
  // Different buffers may be combined in one call, each with its own action.
  EXPECT_EQ(viFlush(s.vi, VI_READ_BUF_DISCARD | VI_WRITE_BUF | VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viSetBuf(s.vi, 0x100, 100), VI_ERROR_INV_MASK);
  EXPECT_EQ(viSetBuf(s.vi, VI_READ_BUF, 0), VI_ERROR_INV_SIZE);
}

TEST(FormattedBuffers, SPrintfAndSScanfUseTheCallersBuffer) {
  FakeInstrument fake;
  VisaSession s(fake.resource());
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  ViByte out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(viSPrintf(s.vi, out, "VOLT %s\n", "5"), VI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "VOLT 5\n");
  long a = 0, b = 0;
  EXPECT_EQ(viSScanf(s.vi, reinterpret_cast<ViConstBuf>("12,34"), "%ld,%ld", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(fake.received(), "");  // no I/O
  // The session is checked even though formatting into memory needs no I/O.
  EXPECT_EQ(viSPrintf(VI_NULL, out, "x"), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace kelox::test
