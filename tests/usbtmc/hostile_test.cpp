// USB INSTR against a hostile USB488 device of the tests' own
// (hostile_device.hpp), plugged into the dummy controller of the USB test
// machine: control requests it never answers, a device that takes data
// slowly, stalled bulk endpoints, a clear that fails or never ends, an
// unplug mid-read. Every call ends within its time-out and a second, with a
// status that says what happened, and the session talks again after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/visa_status.hpp"
#include "usbtmc/hostile_device.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* resource = "USB0::0x1234::0x5678::0001::INSTR";
constexpr long margin = 1000;  // what a call may take beyond its time-out

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct Timed {
  ViStatus status;
  long ms;
};
Timed timed(const std::function<ViStatus()>& call) {
  const auto start = Clock::now();
  const ViStatus st = call();
  return {st, msSince(start)};
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { plug(); }

  // A fresh device and a session to it, with the time-out given.
  void plug(ViUInt32 timeoutMs = 1000) {
    const char* ffs = std::getenv("KELOX_USB_FFS");
    if (ffs == nullptr || std::getenv("KELOX_USB_GADGET") == nullptr)
      GTEST_SKIP() << "not in the USB test machine (tools/usb-vm.sh --no-sim)";
    s.reset();
    device.reset();
    device = std::make_unique<HostileDevice>(std::string(ffs) + "/0");
    ASSERT_TRUE(device->ok()) << device->error();
    ASSERT_TRUE(device->plug());
    s = std::make_unique<VisaSession>(resource, timeoutMs);
    ASSERT_STATUS(VI_SUCCESS, s->openStatus);
  }

  void TearDown() override {
    s.reset();
    device.reset();
  }

  ViStatus query(const std::string& line, std::string* reply) {
    if (ViStatus st = s->write(line); st != VI_SUCCESS) return st;
    const auto r = s->read();
    *reply = r.bytes;
    return r.status;
  }

  std::unique_ptr<HostileDevice> device;
  std::unique_ptr<VisaSession> s;
};

// The kernel's driver waits 5 s for the answer to a control request,
// whatever time-out the file has: the call gives up at its own time-out
// and leaves the request to the driver.
TEST_F(Hostile, AControlRequestNeverAnsweredCostsACallNoMoreThanItsTimeOut) {
  constexpr ViUInt32 timeout = 500;
  struct Row {
    const char* what;
    std::function<void(HostileDevice&)> setUp;
    std::function<ViStatus(ViSession)> call;
  };
  const Row rows[] = {
      {"a write the device never takes (its abort)",
       [&](HostileDevice& d) {
         d.takeData = false;
         // The read the device had asked for before takes this one.
         ASSERT_STATUS(VI_SUCCESS, s->write("A\n"));
       },
       [&](ViSession) { return s->write("Q?\n"); }},
      {"viReadSTB", [](HostileDevice&) {},
       [](ViSession vi) {
         ViUInt16 stb = 0;
         return viReadSTB(vi, &stb);
       }},
      {"viClear", [](HostileDevice&) {}, [](ViSession vi) { return viClear(vi); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    plug(timeout);
    row.setUp(*device);
    device->answerControl = false;
    const Timed t = timed([&] { return row.call(s->vi); });
    EXPECT_STATUS(VI_ERROR_TMO, t.status);
    EXPECT_LT(t.ms, timeout + margin);
    // The request the call gave up on (a withdrawal may follow the call).
    bool asked = false;
    for (int i = 0; i < 100 && !asked; ++i) {
      asked = device->unansweredRequests() > 0;
      if (!asked) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(asked);
  }
}

// A read that times out withdraws its request with a control request; left
// unanswered, the read still ends at its time-out, and so does the next
// call, which finds the driver busy with the withdrawal and sends nothing.
// viClose ends a read waiting for ever behind it at once, and a viOpen
// while the driver still waits ends at its open time-out.
TEST_F(Hostile, AReadWhoseRequestCannotBeWithdrawnEndsAtItsTimeOut) {
  constexpr ViUInt32 timeout = 500;
  plug(timeout);
  device->silent = true;
  device->answerControl = false;
  ASSERT_STATUS(VI_SUCCESS, s->write("Q1?\n"));
  Timed t = timed([&] { return s->read().status; });
  EXPECT_STATUS(VI_ERROR_TMO, t.status);
  EXPECT_LT(t.ms, timeout + margin);
  t = timed([&] { return s->write("Q2?\n"); });
  EXPECT_STATUS(VI_ERROR_TMO, t.status);
  EXPECT_LT(t.ms, timeout + margin);
  EXPECT_EQ(device->messages(), std::vector<std::string>{"Q1?\n"});

  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE));
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = s->read().status; });
  std::this_thread::sleep_for(300ms);
  t = timed([&] { return viClose(s->vi); });
  reader.join();
  EXPECT_STATUS(VI_SUCCESS, t.status);
  EXPECT_LT(t.ms, 500);
  EXPECT_STATUS(VI_ERROR_ABORT, readStatus);

  ViSession again = VI_NULL;
  t = timed([&] { return viOpen(s->rm, resource, VI_NULL, timeout, &again); });
  EXPECT_STATUS(VI_ERROR_TMO, t.status);
  EXPECT_LT(t.ms, timeout + margin);
}

// A device that takes 10 KB/s: the write gives up at its time-out and says
// how much the device took; a long write to a quick device arrives whole.
TEST_F(Hostile, AWriteEndsAtItsTimeOutWithTheCountTheDeviceTook) {
  std::string big(200000, 'x');
  big += "?\n";
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 5000));
  ViUInt32 n = 0;
  ASSERT_STATUS(VI_SUCCESS, viWrite(s->vi, reinterpret_cast<ViConstBuf>(big.data()),
                                    static_cast<ViUInt32>(big.size()), &n));
  EXPECT_EQ(n, big.size());
  const auto echo = s->read(static_cast<ViUInt32>(big.size() + 10));
  EXPECT_STATUS(VI_SUCCESS, echo.status);
  EXPECT_TRUE(echo.bytes == big) << echo.bytes.size();

  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 1000));
  device->bytesPerSecond = 10000;
  const std::size_t before = device->dataTaken();
  const std::string slow(128 * 1024, 'y');
  const Timed t = timed([&] {
    return viWrite(s->vi, reinterpret_cast<ViConstBuf>(slow.data()),
                   static_cast<ViUInt32>(slow.size()), &n);
  });
  EXPECT_STATUS(VI_ERROR_TMO, t.status);
  EXPECT_LT(t.ms, 1000 + margin);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(n, device->dataTaken() - before);

  device->bytesPerSecond = 0;
  std::string reply;
  EXPECT_STATUS(VI_SUCCESS, query("Q?\n", &reply));
  EXPECT_EQ(reply, "Q?\n");
}

// A reply the device kept after stalling bulk-in answers no later query.
TEST_F(Hostile, AReplyKeptThroughAStallAnswersNoLaterQuery) {
  device->stallIn = 1;
  std::string reply;
  EXPECT_STATUS(VI_ERROR_IO, query("Q1?\n", &reply));
  for (const std::string q : {"Q2?\n", "Q3?\n"}) {
    EXPECT_STATUS(VI_SUCCESS, query(q, &reply));
    EXPECT_EQ(reply, q);
  }
}

// One stalled write fails; the halt is cleared and the writes after it go,
// and service requests are still reported.
TEST_F(Hostile, OneStalledWriteFailsAndTheNextOnesGo) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  device->stallOut = 1;
  EXPECT_STATUS(VI_ERROR_IO, s->write(std::string(1000, 'A') + "\n"));
  std::vector<std::string> sent;
  for (int i = 0; i < 4; ++i) {
    sent.push_back("B" + std::to_string(i) + "\n");
    EXPECT_STATUS(VI_SUCCESS, s->write(sent.back()));
  }
  std::string reply;
  EXPECT_STATUS(VI_SUCCESS, query("Q?\n", &reply));
  EXPECT_EQ(reply, "Q?\n");
  sent.push_back("Q?\n");
  EXPECT_EQ(device->messages(), sent);
  device->requestService();
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 2000, VI_NULL, VI_NULL));
}

// A clear the device refuses is an I/O error, one it never ends a time-out
// at the deadline; until a clear has ended, the next message starts with one.
TEST_F(Hostile, AClearThatFailsOrNeverEndsSaysSo) {
  device->clearAnswer = HostileDevice::ClearAnswer::failed;
  Timed t = timed([&] { return viClear(s->vi); });
  EXPECT_STATUS(VI_ERROR_IO, t.status);
  EXPECT_LT(t.ms, 500);

  device->clearAnswer = HostileDevice::ClearAnswer::pendingForEver;
  t = timed([&] { return viClear(s->vi); });
  EXPECT_STATUS(VI_ERROR_TMO, t.status);
  EXPECT_GE(t.ms, 1000);
  EXPECT_LT(t.ms, 1000 + margin);

  device->clearAnswer = HostileDevice::ClearAnswer::success;
  const int clears = device->clears();
  std::string reply;
  EXPECT_STATUS(VI_SUCCESS, query("Q?\n", &reply));
  EXPECT_EQ(reply, "Q?\n");
  EXPECT_EQ(device->clears(), clears + 1);
  EXPECT_STATUS(VI_SUCCESS, viClear(s->vi));
}

// A read the unplug cuts short is a lost connection, as every call after it.
TEST_F(Hostile, AnUnplugMidReadIsALostConnection) {
  device->silent = true;
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 3000));
  ASSERT_STATUS(VI_SUCCESS, s->write("Q?\n"));
  Timed t{};
  std::thread reader([&] { t = timed([&] { return s->read().status; }); });
  std::this_thread::sleep_for(300ms);
  device->unplug();
  reader.join();
  EXPECT_STATUS(VI_ERROR_CONN_LOST, t.status);
  EXPECT_LT(t.ms, 3000 + margin);
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s->write("Q?\n"));
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_ERROR_CONN_LOST, viReadSTB(s->vi, &stb));
}

}  // namespace
}  // namespace kelox::test
