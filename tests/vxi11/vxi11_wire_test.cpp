// The VXI-11 client against a scripted fake device: the exact calls on the
// wire, the statuses the device's answers give, and replies that a device
// or the network gets wrong.
#include <gtest/gtest.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "rpc/rpc_codec.hpp"
#include "support/fake_vxi11.hpp"
#include "support/loopback_port.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace kelox::rpc;

class Vxi11Wire : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELOX_VXI11_PORTMAPPER_PORT", std::to_string(fake.port()).c_str(), 1);
  }
  std::unique_ptr<VisaSession> open(ViUInt32 timeoutMs = 500) {
    auto s = std::make_unique<VisaSession>(fake.resource(), timeoutMs);
    EXPECT_STATUS(VI_SUCCESS, s->openStatus);
    return s;
  }
  template <class Parms>
  std::vector<Parms> sent(std::uint32_t proc) {
    std::vector<Parms> out;
    for (const auto& c : fake.calls(proc)) {
      Reader r(c.args.data(), c.args.size());
      Parms p;
      get(r, &p);
      out.push_back(p);
    }
    return out;
  }
  FakeVxi11 fake;
};

TEST_F(Vxi11Wire, CreateLinkNamesTheDeviceAndCloseDestroysTheLink) {
  {
    auto s = open();
    const auto links = fake.calls(createLink);
    ASSERT_EQ(links.size(), 1u);
    Reader r(links[0].args.data(), links[0].args.size());
    CreateLinkParms p;
    ASSERT_TRUE(get(r, &p));
    EXPECT_FALSE(p.lockDevice);
    EXPECT_EQ(p.lockTimeout, 0u);
    EXPECT_EQ(std::string(p.device), "inst0");
    EXPECT_EQ(s->getText(VI_ATTR_TCPIP_DEVICE_NAME), "inst0");
    EXPECT_EQ(s->getText(VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  }
  EXPECT_EQ(fake.calls(destroyLink).size(), 1u);
}

TEST_F(Vxi11Wire, WritesGoInChunksOfMaxRecvSizeWithEndOnlyOnTheLast) {
  fake.setMaxRecvSize(10);
  auto s = open();
  EXPECT_STATUS(VI_SUCCESS, s->write(std::string(25, 'x')));
  s->set(VI_ATTR_SEND_END_EN, VI_FALSE);
  EXPECT_STATUS(VI_SUCCESS, s->write(std::string(12, 'y')));
  const auto writes = sent<WriteParms>(deviceWrite);
  ASSERT_EQ(writes.size(), 5u);
  const std::uint32_t sizes[] = {10, 10, 5, 10, 2};
  const std::uint32_t flags[] = {0, 0, flagEnd, 0, 0};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].data.size(), sizes[i]) << i;
    EXPECT_EQ(writes[i].flags, flags[i]) << i;
    EXPECT_EQ(writes[i].lockTimeout, 0u) << i;
    EXPECT_LE(writes[i].ioTimeout, 500u) << i;
    EXPECT_GT(writes[i].ioTimeout, 400u) << i;
  }
}

TEST_F(Vxi11Wire, ReadsAskForTheCountAndTheTerminationCharacterWhenEnabled) {
  auto s = open();
  ASSERT_STATUS(VI_SUCCESS, s->write("USET 1.5\n"));
  EXPECT_EQ(s->read(64).bytes, "USET 1.5\n");
  s->set(VI_ATTR_TERMCHAR, ' ');
  s->set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  ASSERT_STATUS(VI_SUCCESS, s->write("x\n"));
  s->read(7);
  const auto reads = sent<ReadParms>(deviceRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].requestSize, 64u);
  EXPECT_EQ(reads[0].flags, 0u);
  EXPECT_EQ(reads[0].lockTimeout, 0u);
  EXPECT_EQ(reads[1].requestSize, 7u);
  EXPECT_EQ(reads[1].flags, flagTermChrSet);
  EXPECT_EQ(reads[1].termChar, static_cast<std::uint32_t>(' '));
}

// The reason bits of a device_read and what viRead makes of them.
struct ReasonCase {
  const char* name;
  std::uint32_t reason;
  std::string data;
  ViUInt32 count;
  bool termCharEn;
  ViStatus expected;
};

class Vxi11Reasons : public Vxi11Wire, public testing::WithParamInterface<ReasonCase> {};

TEST_P(Vxi11Reasons, GiveTheReadStatus) {
  const ReasonCase& c = GetParam();
  fake.plan(deviceRead, {.reason = c.reason, .data = c.data});
  auto s = open();
  s->set(VI_ATTR_TERMCHAR_EN, c.termCharEn);
  const auto r = s->read(c.count);
  EXPECT_STATUS(c.expected, r.status);
  EXPECT_EQ(r.bytes, c.data);
}

INSTANTIATE_TEST_SUITE_P(
    All, Vxi11Reasons,
    testing::Values(ReasonCase{"End", reasonEnd, "ab\n", 64, false, VI_SUCCESS},
                    ReasonCase{"EndOutranksTermChar", reasonEnd | reasonChr, "ab\n", 64, true,
                               VI_SUCCESS},
                    ReasonCase{"TermChar", reasonChr, "ab\n", 64, true, VI_SUCCESS_TERM_CHAR},
                    ReasonCase{"Count", reasonReqCnt, "abcd", 4, false, VI_SUCCESS_MAX_CNT},
                    ReasonCase{"CountAndEnd", reasonReqCnt | reasonEnd, "abcd", 4, false,
                               VI_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vxi11Wire, APartialReadIsFollowedByAnotherUntilTheEnd) {
  fake.plan(deviceRead, {.reason = 0, .data = "US"});
  fake.plan(deviceRead, {.reason = reasonEnd, .data = "ET 1\n"});
  auto s = open();
  const auto r = s->read(64);
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "USET 1\n");
  const auto reads = sent<ReadParms>(deviceRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].requestSize, 62u);
}

// Device error codes as VISA statuses, through a write.
struct ErrorCase {
  const char* name;
  std::uint32_t code;
  ViStatus expected;
};

class Vxi11Errors : public Vxi11Wire, public testing::WithParamInterface<ErrorCase> {};

TEST_P(Vxi11Errors, MapToTheirStatus) {
  fake.plan(deviceWrite, {.error = GetParam().code});
  auto s = open();
  EXPECT_STATUS(GetParam().expected, s->write("*CLS\n"));
}

INSTANTIATE_TEST_SUITE_P(
    All, Vxi11Errors,
    testing::Values(ErrorCase{"Locked", errLocked, VI_ERROR_RSRC_LOCKED},
                    ErrorCase{"IoTimeout", errIoTimeout, VI_ERROR_TMO},
                    ErrorCase{"Abort", errAbort, VI_ERROR_ABORT},
                    ErrorCase{"InvalidLink", errInvalidLink, VI_ERROR_CONN_LOST},
                    ErrorCase{"NotAccessible", errNotAccessible, VI_ERROR_CONN_LOST},
                    ErrorCase{"Parameter", errParameter, VI_ERROR_INV_PARAMETER},
                    ErrorCase{"NotSupported", errNotSupported, VI_ERROR_NSUP_OPER},
                    ErrorCase{"Io", errIo, VI_ERROR_IO},
                    ErrorCase{"Unknown", 99, VI_ERROR_IO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vxi11Wire, AnUnknownDeviceNameIsNotFound) {
  fake.plan(createLink, {.error = errInvalidAddress});
  VisaSession s(fake.resource());
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, s.openStatus);
}

TEST_F(Vxi11Wire, DeviceOperationsUseTheirProcedures) {
  fake.plan(deviceReadStb, {.data = "\x50"});
  auto s = open();
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb, 0x50);
  EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s->vi, VI_TRIG_PROT_DEFAULT));
  EXPECT_STATUS(VI_SUCCESS, viClear(s->vi));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s->vi, VI_GPIB_REN_ASSERT));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s->vi, VI_GPIB_REN_DEASSERT_GTL));
  EXPECT_STATUS(VI_ERROR_INV_MODE, viGpibControlREN(s->vi, 99));
  for (std::uint32_t proc : {deviceReadStb, deviceTrigger, deviceClear, deviceRemote, deviceLocal}) {
    EXPECT_EQ(fake.calls(proc).size(), 1u) << proc;
  }
  // Ordinary calls never wait for a lock.
  for (const auto& p : sent<GenericParms>(deviceClear)) {
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.lockTimeout, 0u);
  }
}

TEST_F(Vxi11Wire, AnExclusiveLockLocksTheDeviceWithTheLockTimeout) {
  auto s = open();
  EXPECT_STATUS(VI_SUCCESS, viLock(s->vi, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS_NESTED_EXCLUSIVE, viLock(s->vi, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS_NESTED_EXCLUSIVE, viUnlock(s->vi));
  EXPECT_TRUE(fake.calls(deviceUnlock).empty());
  EXPECT_STATUS(VI_SUCCESS, viUnlock(s->vi));
  const auto locks = sent<LockParms>(deviceLock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].flags, flagWaitLock);
  EXPECT_EQ(locks[0].lockTimeout, 300u);
  EXPECT_EQ(fake.calls(deviceUnlock).size(), 1u);
  // Shared locks stay within the process.
  ViChar key[VI_FIND_BUFLEN];
  EXPECT_STATUS(VI_SUCCESS, viLock(s->vi, VI_SHARED_LOCK, 0, VI_NULL, key));
  EXPECT_EQ(fake.calls(deviceLock).size(), 1u);
}

TEST_F(Vxi11Wire, ALockTheDeviceRefusesIsATimeOutAndNotHeld) {
  fake.plan(deviceLock, {.error = errLocked});
  auto s = open();
  EXPECT_STATUS(VI_ERROR_TMO, viLock(s->vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
  EXPECT_EQ(s->get<ViAccessMode>(VI_ATTR_RSRC_LOCK_STATE), VI_NO_LOCK);
  const auto locks = sent<LockParms>(deviceLock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].flags, 0u);  // no wait asked for a lock time-out of 0
}

TEST_F(Vxi11Wire, AReplyAfterItsCallTimedOutIsNeverTheNextCallsAnswer) {
  // The first read's reply comes after the socket gave up (200 ms + margin).
  fake.plan(deviceRead, {.reason = reasonEnd, .data = "LATE\n", .delay = std::chrono::milliseconds(1500)});
  fake.plan(deviceRead, {.reason = reasonEnd, .data = "FRESH\n"});
  auto s = open(200);
  EXPECT_STATUS(VI_ERROR_TMO, s->read(64).status);
  const auto r = s->read(64);
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "FRESH\n");
}

// Dropping stale input asks the device (reads that do not wait) only while
// a query written may still have its reply there: not after a reply read to
// END, not after a command, not once the device was found empty.
TEST_F(Vxi11Wire, InputIsDroppedFromTheDeviceOnlyWhileAQueryIsUnanswered) {
  auto s = open();
  const auto drops = [&] {
    EXPECT_STATUS(VI_SUCCESS, viFlush(s->vi, VI_IO_IN_BUF_DISCARD));
    std::size_t n = 0;
    for (const ReadParms& p : sent<ReadParms>(deviceRead)) n += p.ioTimeout == 0 ? 1 : 0;
    return n;
  };
  ASSERT_STATUS(VI_SUCCESS, s->write("UOUT?\n"));
  EXPECT_EQ(s->read(64).bytes, "UOUT?\n");
  EXPECT_EQ(drops(), 0u);
  ASSERT_STATUS(VI_SUCCESS, s->write("USET 1.5\n"));
  EXPECT_EQ(drops(), 0u);
  ASSERT_STATUS(VI_SUCCESS, s->write("UOUT?\n"));  // its reply left unread
  EXPECT_EQ(drops(), 2u);                         // the reply, then nothing more
  EXPECT_EQ(drops(), 2u);
  ASSERT_STATUS(VI_SUCCESS, s->write("UO"));
  ASSERT_STATUS(VI_SUCCESS, s->write("UT?\n"));   // one query over two writes
  EXPECT_EQ(drops(), 4u);
}

TEST_F(Vxi11Wire, ServiceRequestsNameTheInterruptChannelThenSwitchRequests) {
  {
    auto s = open();
    ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    ASSERT_STATUS(VI_SUCCESS, viDisableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
    const auto channels = fake.calls(createIntrChan);
    ASSERT_EQ(channels.size(), 1u);
    Reader r(channels[0].args.data(), channels[0].args.size());
    EXPECT_EQ(r.u32(), 0x7F000001u);  // the link's own local address
    EXPECT_NE(r.u32(), 0u);           // the channel's port
    EXPECT_EQ(r.u32(), intrProgram);
    EXPECT_EQ(r.u32(), vxiVersion);
    EXPECT_EQ(r.u32(), 0u);  // over TCP
    const auto switches = fake.calls(deviceEnableSrq);
    ASSERT_EQ(switches.size(), 2u);
    const std::uint32_t expected[] = {1, 0};
    for (std::size_t i = 0; i < 2; ++i) {
      Reader e(switches[i].args.data(), switches[i].args.size());
      EXPECT_EQ(e.u32(), 1u);  // the link id
      EXPECT_EQ(e.u32(), expected[i]);
      EXPECT_EQ(e.opaque(40).size(), 4u);
    }
  }
  EXPECT_EQ(fake.calls(destroyIntrChan).size(), 1u);
}

TEST_F(Vxi11Wire, NoPortMapperIsResourceNotFound) {
  LoopbackPort closed;  // held closed here: nothing answers there
  ASSERT_TRUE(closed.ok());
  setenv("KELOX_VXI11_PORTMAPPER_PORT", closed.port().c_str(), 1);
  VisaSession s(fake.resource());
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, s.openStatus);
}

}  // namespace
}  // namespace kelox::test
