// The HiSLIP client against a scripted fake server: the exact messages on
// both channels (handshake, message ids and the RMT-delivered bit, writes
// split to the server's maximum, clear, locks, status, trigger, remote),
// the names, and the fault rows: a silent server, a channel dropped, a huge
// payload length, an unknown message type, Interrupted, stale data, Error
// and FatalError, a refused session id, a server that insists on encryption.
#include <gtest/gtest.h>
#include <visa.h>

#include <chrono>
#include <thread>

#include "hislip/hislip_codec.hpp"
#include "support/fake_hislip.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
using namespace kelox::hislip;

constexpr bool syncChannel = false, asyncChannel = true;
constexpr std::uint32_t id0 = firstMessageId, id1 = firstMessageId + 2, id2 = firstMessageId + 4;

// Answers every DataEnd holding a '?' with "R<n>\n" under the query's id.
void answerQueries(FakeHislip& f, bool async, const HislipMessage& m) {
  if (async) {
    if (m.header.type == std::uint8_t(Type::asyncStatusQuery)) {
      f.send(true, Type::asyncStatusResponse, 0x50, 0);
    } else if (m.header.type == std::uint8_t(Type::asyncLock)) {
      f.send(true, Type::asyncLockResponse, m.header.control == lockRequest ? lockSuccess : lockSuccess, 0);
    } else if (m.header.type == std::uint8_t(Type::asyncDeviceClear)) {
      f.send(true, Type::asyncDeviceClearAcknowledge, 0, 0);
    } else if (m.header.type == std::uint8_t(Type::asyncRemoteLocalControl)) {
      f.send(true, Type::asyncRemoteLocalResponse, 0, 0);
    }
    return;
  }
  if (m.header.type == std::uint8_t(Type::deviceClearComplete)) {
    f.send(false, Type::deviceClearAcknowledge, m.header.control, 0);
  } else if (m.header.type == std::uint8_t(Type::dataEnd) && m.payload.find('?') != std::string::npos) {
    f.send(false, Type::dataEnd, 0, m.header.parameter, "R" + m.payload.substr(0, 1) + "\n");
  }
}

std::string after(const std::string& all, std::size_t skip) { return all.substr(std::min(skip, all.size())); }

const std::string initialize = hislipBytes(Type::initialize, 0, 0x02004B58, "hislip0");

TEST(HislipWire, OpenIsBothHandshakesAndTheMaximumMessageSize) {
  FakeHislip f(answerQueries);
  VisaSession s(f.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(f.receivedBytes(syncChannel), initialize);
  EXPECT_EQ(f.receivedBytes(asyncChannel),
            hislipBytes(Type::asyncInitialize, 0, 0x0102) +
                hislipBytes(Type::asyncMaximumMessageSize, 0, 0, u64Payload(1u << 20)));
}

TEST(HislipWire, MessageIdsStepByTwoAndCarryRmtDeliveredAfterAWholeReply) {
  FakeHislip f(answerQueries);
  VisaSession s(f.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("A?\n"));
  const auto r = s.read();
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "RA\n");
  ASSERT_STATUS(VI_SUCCESS, s.write("B\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("C\n"));
  ASSERT_STATUS(VI_SUCCESS, viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after(f.receivedBytes(syncChannel), initialize.size()),
            hislipBytes(Type::dataEnd, 0, id0, "A?\n") +
                hislipBytes(Type::dataEnd, rmtDelivered, id1, "B\n") +
                hislipBytes(Type::dataEnd, 0, id2, "C\n") +
                hislipBytes(Type::trigger, 0, id2 + 2));
}

TEST(HislipWire, AWriteIsSplitToTheServersMaximumWithEndOnTheLast) {
  FakeHislip::Settings settings;
  settings.maxMessage = 4;
  FakeHislip f(answerQueries, settings);
  VisaSession s(f.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("ABCDEFGHIJ"));
  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_SEND_END_EN, VI_FALSE));
  ASSERT_STATUS(VI_SUCCESS, s.write("KL"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(after(f.receivedBytes(syncChannel), initialize.size()),
            hislipBytes(Type::data, 0, id0, "ABCD") + hislipBytes(Type::data, 0, id1, "EFGH") +
                hislipBytes(Type::dataEnd, 0, id2, "IJ") + hislipBytes(Type::data, 0, id2 + 2, "KL"));
}

// The async channel's requests, byte for byte, and what their answers give.
TEST(HislipWire, StatusLockRemoteAndClearGoOnTheAsyncChannel) {
  FakeHislip f(answerQueries);
  VisaSession s(f.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("X\n"));
  ViUInt16 stb = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb, 0x50);
  ASSERT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT));
  ViChar key[256] = {};
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_SHARED_LOCK, 0, "k1", key));
  ASSERT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  ASSERT_STATUS(VI_SUCCESS, viClear(s.vi));
  ASSERT_STATUS(VI_SUCCESS, s.write("Y\n"));
  std::this_thread::sleep_for(100ms);
  const std::vector<HislipMessage> async = f.received(asyncChannel);
  ASSERT_EQ(async.size(), 9u);
  EXPECT_EQ(async[2].bytes, hislipBytes(Type::asyncStatusQuery, 0, id0));
  EXPECT_EQ(async[3].bytes, hislipBytes(Type::asyncRemoteLocalControl, 1, id0));
  EXPECT_EQ(async[4].bytes, hislipBytes(Type::asyncLock, lockRequest, 0, "k1"));
  EXPECT_EQ(async[5].bytes, hislipBytes(Type::asyncLock, lockRelease, id0));
  EXPECT_EQ(async[6].bytes, hislipBytes(Type::asyncLock, lockRequest, 0));
  EXPECT_EQ(async[7].bytes, hislipBytes(Type::asyncLock, lockRelease, id0));
  EXPECT_EQ(async[8].bytes, hislipBytes(Type::asyncDeviceClear, 0, 0));
  // The clear ends on the sync channel; message ids start again.
  EXPECT_EQ(after(f.receivedBytes(syncChannel), initialize.size()),
            hislipBytes(Type::dataEnd, 0, id0, "X\n") + hislipBytes(Type::deviceClearComplete, 0, 0) +
                hislipBytes(Type::dataEnd, 0, id0, "Y\n"));
}

// What the server sends before the answer, and what the read makes of it.
struct ReadRow {
  const char* name;
  std::vector<std::string> before;  // sent ahead of the answer
  bool answer;                      // the answer "RQ\n" follows
  ViStatus status;
  std::string bytes;
  ViStatus next;  // a second query's read afterwards
};

void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class HislipReadRows : public testing::TestWithParam<ReadRow> {};

TEST_P(HislipReadRows, TheReadEndsAsTheRowSays) {
  const ReadRow& row = GetParam();
  FakeHislip f([&](FakeHislip& fake, bool async, const HislipMessage& m) {
    if (async || m.header.type != std::uint8_t(Type::dataEnd)) return;
    if (m.header.parameter == id0) {
      for (const std::string& b : row.before) fake.send(false, b);
      if (row.answer) fake.send(false, Type::dataEnd, 0, id0, "RQ\n");
    } else {
      fake.send(false, Type::dataEnd, 0, m.header.parameter, "R2\n");
    }
  });
  VisaSession s(f.resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("Q?\n"));
  const auto r = s.read();
  EXPECT_STATUS(row.status, r.status);
  EXPECT_EQ(r.bytes, row.bytes);
  s.write("Q2?\n");
  EXPECT_STATUS(row.next, s.read().status);
}

const std::string huge = [] {
  std::string h(headerSize, '\0');
  putHeader({std::uint8_t(Type::dataEnd), 0, id0, 1ull << 62}, reinterpret_cast<std::uint8_t*>(h.data()));
  return h;
}();

INSTANTIATE_TEST_SUITE_P(
    Faults, HislipReadRows,
    testing::Values(
        ReadRow{"Answered", {}, true, VI_SUCCESS, "RQ\n", VI_SUCCESS},
        ReadRow{"Silent", {}, false, VI_ERROR_TMO, "", VI_SUCCESS},
        ReadRow{"StaleDataIsPassedOver",
                {hislipBytes(Type::data, 0, id0 - 2, "old"), hislipBytes(Type::dataEnd, 0, id0 - 2, "!\n")},
                true, VI_SUCCESS, "RQ\n", VI_SUCCESS},
        ReadRow{"InterruptedIsPassedOver", {hislipBytes(Type::interrupted, 0, id0)}, true, VI_SUCCESS,
                "RQ\n", VI_SUCCESS},
        ReadRow{"UnknownTypeIsPassedOver", {hislipBytes(static_cast<Type>(77), 0, 0, "??")}, true,
                VI_SUCCESS, "RQ\n", VI_SUCCESS},
        ReadRow{"ErrorIsReportedAndTheSessionGoesOn",
                {hislipBytes(Type::error, std::uint8_t(Nonfatal::unknownType), 0, "what")}, false,
                VI_ERROR_NSUP_OPER, "", VI_SUCCESS},
        ReadRow{"FatalErrorEndsTheSession",
                {hislipBytes(Type::fatalError, std::uint8_t(Fatal::badHeader), 0, "bad")}, false,
                VI_ERROR_IO, "", VI_ERROR_CONN_LOST},
        ReadRow{"AHugeLengthIsRefusedUnread", {huge}, false, VI_ERROR_IO, "", VI_ERROR_CONN_LOST},
        ReadRow{"NoPrologueEndsTheSession", {std::string(headerSize, 'x')}, false, VI_ERROR_IO, "",
                VI_ERROR_CONN_LOST}),
    [](const testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

TEST(HislipWire, ADroppedChannelIsConnectionLost) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async channel" : "sync channel");
    FakeHislip f(answerQueries);
    VisaSession s(f.resource(), 1000);
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    f.close(async);
    std::this_thread::sleep_for(50ms);
    s.write("Q?\n");
    EXPECT_STATUS(VI_ERROR_CONN_LOST, s.read().status);
    ViUInt16 stb = 0;
    EXPECT_STATUS(VI_ERROR_CONN_LOST, viReadSTB(s.vi, &stb));
  }
}

TEST(HislipWire, OpenFailsClearly) {
  struct Row {
    const char* name;
    FakeHislip::Settings settings;
    FakeHislip::Script script;
    ViStatus status;
  };
  FakeHislip::Settings silent, encrypted, refusedId, oldVersion;
  silent.answerInitialize = false;
  encrypted.initializeControl = encryptionMandatory;
  encrypted.version = version20;
  refusedId.answerAsyncInitialize = false;
  const auto refuse = [](FakeHislip& f, bool async, const HislipMessage& m) {
    if (async && m.header.type == std::uint8_t(Type::asyncInitialize)) {
      f.send(true, Type::fatalError, std::uint8_t(Fatal::badInitialization), 0, "no such session");
    }
  };
  const Row rows[] = {
      {"silent", silent, nullptr, VI_ERROR_TMO},
      // A 2.0 server that insists on encryption, and no credential named.
      {"encryption mandatory", encrypted, nullptr, VI_ERROR_NPERMISSION},
      {"wrong session id", refusedId, refuse, VI_ERROR_RSRC_NFOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHislip f(row.script, row.settings);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STATUS(row.status, viOpen(rm, f.resource().c_str(), VI_NULL, 300, &vi));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << row.name;
    viClose(rm);
  }
}

TEST(HislipWire, AVersionOneServerIsSpokenTo) {
  FakeHislip::Settings settings;
  settings.version = version10;
  FakeHislip f(answerQueries, settings);
  VisaSession s(f.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(s.get<ViVersion>(VI_ATTR_TCPIP_HISLIP_VERSION), 0x00100000u);
  ASSERT_STATUS(VI_SUCCESS, s.write("A?\n"));
  EXPECT_EQ(s.read().bytes, "RA\n");
}

// ---- hostile peers: late, lost and endless -----------------------------------

// Overlapped mode: a reply that comes after its read gave up is recognised by
// its message id and dropped, so the next query gets its own answer.
TEST(HislipHostile, OverlappedModeDropsALateReplyByItsMessageId) {
  FakeHislip::Settings overlapped;
  overlapped.initializeControl = preferOverlap;
  FakeHislip f(
      [](FakeHislip& fake, bool async, const HislipMessage& m) {
        if (async || m.header.type != std::uint8_t(Type::dataEnd)) return;
        // The first query is answered only when the second comes, just ahead of its own answer.
        if (m.header.parameter == id0) return;
        fake.send(false, Type::dataEnd, 0, id0, "late *IDN reply\n");
        fake.send(false, Type::dataEnd, 0, m.header.parameter, "VOLT 1.0\n");
      },
      overlapped);
  VisaSession s(f.resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_TRUE);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  ASSERT_STATUS(VI_SUCCESS, s.write("VOLT?\n"));
  const auto r = s.read();
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "VOLT 1.0\n");
}

// A server that announces a 1-byte maximum and takes every message at once
// cannot hold a write past its time-out: what is unsent then is
// VI_ERROR_TMO, with the count the server got.
TEST(HislipHostile, AWriteInTinyMessagesEndsAtItsTimeOutWithTheCountSent) {
  FakeHislip::Settings tiny;
  tiny.maxMessage = 1;
  tiny.record = false;
  FakeHislip f(nullptr, tiny);
  VisaSession s(f.resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  const std::string big(1u << 20, 'x');
  ViUInt32 written = 0;
  ViStatus st = VI_SUCCESS;
  const auto start = std::chrono::steady_clock::now();
  st = viWrite(s.vi, reinterpret_cast<ViConstBuf>(big.data()), ViUInt32(big.size()), &written);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1300ms);
  EXPECT_STATUS(VI_ERROR_TMO, st);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  // Every byte counted was sent, and nothing more.
  for (int i = 0; i < 100 && f.dataBytes() < written; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.dataBytes(), written);
}

// The async channel carries no ids: a status query whose answer is lost, or
// comes late, costs its own call only. After a call that gave up, the next
// one puts a fence (the maximum message size again) ahead of its query:
// what comes before the fence's answer belongs to the call that gave up.
TEST(HislipHostile, AStatusAnswerLostOrLateCostsOneCall) {
  enum class First { lost, lateBetweenCalls, lateBeforeTheFence };
  for (const First first : {First::lost, First::lateBetweenCalls, First::lateBeforeTheFence}) {
    SCOPED_TRACE(int(first));
    FakeHislip::Settings settings;
    settings.answerMaximumMessageSize = false;
    int queries = 0, sizes = 0;
    std::thread lateAnswer;
    FakeHislip f(
        [&](FakeHislip& fake, bool async, const HislipMessage& m) {
          if (!async) return;
          if (m.header.type == std::uint8_t(Type::asyncMaximumMessageSize)) {
            if (++sizes > 1 && first == First::lateBeforeTheFence) {
              fake.send(true, Type::asyncStatusResponse, 0x01, 0);
            }
            fake.send(true, Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(1u << 20));
          } else if (m.header.type == std::uint8_t(Type::asyncStatusQuery)) {
            if (++queries > 1) {
              fake.send(true, Type::asyncStatusResponse, std::uint8_t(queries), 0);
            } else if (first == First::lateBetweenCalls) {
              lateAnswer = std::thread([&fake] {
                std::this_thread::sleep_for(400ms);
                fake.send(true, Type::asyncStatusResponse, 0x01, 0);
              });
            }
          }
        },
        settings);
    VisaSession s(f.resource(), 300);
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    ViUInt16 stb = 0;
    EXPECT_STATUS(VI_ERROR_TMO, viReadSTB(s.vi, &stb));
    if (lateAnswer.joinable()) lateAnswer.join();
    std::this_thread::sleep_for(50ms);  // the late answer arrives between the calls
    // Each its own answer, in time (a call that waited for one would time out).
    for (ViUInt16 want : {2, 3, 4}) {
      stb = 0;
      EXPECT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
      EXPECT_EQ(stb, want);
    }
    // A fence only while an answer is missing, and none once answers are in step.
    std::vector<std::uint8_t> types;
    for (const HislipMessage& m : f.received(asyncChannel)) types.push_back(m.header.type);
    const auto q = std::uint8_t(Type::asyncStatusQuery), size = std::uint8_t(Type::asyncMaximumMessageSize);
    const auto init = std::uint8_t(Type::asyncInitialize);
    const std::vector<std::uint8_t> inStep{init, size, q, q, q, q}, fenced{init, size, q, size, q, q, q};
    // Between calls, the late answer may reach the reader before the next
    // call (no fence) or just after it starts (a fence): either is right.
    if (first == First::lateBetweenCalls) {
      EXPECT_TRUE(types == inStep || types == fenced);
    } else {
      EXPECT_EQ(types, fenced);
    }
  }
}

// The grammar: HiSLIP's names, their canonical form, and VXI-11 leaving them alone.
TEST(HislipWire, NamesParseToTheirCanonicalForm) {
  const struct {
    const char* name;
    ViStatus status;
    const char* canonical;
  } rows[] = {
      {"TCPIP::host::hislip0", VI_SUCCESS, "TCPIP0::host::hislip0::INSTR"},
      {"tcpip1::10.0.0.5::HISLIP3::instr", VI_SUCCESS, "TCPIP1::10.0.0.5::hislip3::INSTR"},
      {"TCPIP0::host::hislip0,4880::INSTR", VI_SUCCESS, "TCPIP0::host::hislip0::INSTR"},
      {"TCPIP0::host::hislip0,5025::INSTR", VI_SUCCESS, "TCPIP0::host::hislip0,5025::INSTR"},
      {"TCPIP0::[fe80::1]::hislip0::INSTR", VI_SUCCESS, "TCPIP0::[fe80::1]::hislip0::INSTR"},
      {"TCPIP0::host::hislip::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislipX::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislip0,0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislip0,65536::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislip0,::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislip0::SOCKET", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::hislip0::INSTR::x", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::host::inst0::INSTR", VI_SUCCESS, "TCPIP0::host::inst0::INSTR"},
      // A credential entry's name before the host (secure connections); HiSLIP's only.
      {"tcpip::lab@host::hislip0", VI_SUCCESS, "TCPIP0::lab@host::hislip0::INSTR"},
      {"TCPIP2::bench.1@10.0.0.5::hislip1,5000::INSTR", VI_SUCCESS, "TCPIP2::bench.1@10.0.0.5::hislip1,5000::INSTR"},
      {"TCPIP0::lab@[fe80::1]::hislip0::INSTR", VI_SUCCESS, "TCPIP0::lab@[fe80::1]::hislip0::INSTR"},
      {"TCPIP0::@host::hislip0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::lab@::hislip0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::a@b@host::hislip0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::lab@host::inst0::INSTR", VI_ERROR_INV_RSRC_NAME, ""},
      {"TCPIP0::lab@host::5025::SOCKET", VI_ERROR_INV_RSRC_NAME, ""},
  };
  ViSession rm = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViUInt16 type = 0, board = 0;
    ViChar cls[VI_FIND_BUFLEN] = {}, expanded[VI_FIND_BUFLEN] = {}, alias[VI_FIND_BUFLEN] = {};
    EXPECT_STATUS(row.status, viParseRsrcEx(rm, row.name, &type, &board, cls, expanded, alias));
    if (row.status != VI_SUCCESS) continue;
    EXPECT_EQ(type, VI_INTF_TCPIP) << row.name;
    EXPECT_STREQ(cls, "INSTR") << row.name;
    EXPECT_STREQ(expanded, row.canonical) << row.name;
  }
  viClose(rm);
}

}  // namespace
}  // namespace kelox::test
