// Service-request events over VXI-11, through the queue and a handler,
// against kelox-sim --vxi11 (SIM:SRQ makes the device ask for service), and
// the statuses of the event calls.
#include <gtest/gtest.h>
#include <visa.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

// Starts a VXI-11 simulator and opens a session to it for each test, then checks how events reach
// the program. The usual path is to enable an event type, write a command that makes the device
// request service, and collect the event with viWaitOnEvent or in a handler that reports through a
// mutex-guarded log. Later tests follow asynchronous jobs, whose completion events are unpacked
// into a plain struct. Enabling comes first throughout, since waiting on an event type that isn't
// enabled is itself an error.
class Vxi11Events : public testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--vxi11", "--time-scale", "0"});
    s = std::make_unique<VisaSession>(sim->resource());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // open session.
    ASSERT_STATUS(VI_SUCCESS, s->openStatus);
  }
  std::unique_ptr<SimProcess> sim;
  // Declared after sim and therefore destroyed before it, so the session is released while the
  // simulator object still exists.
  std::unique_ptr<VisaSession> s;
};

TEST_F(Vxi11Events, AServiceRequestIsQueuedUntilWaitedFor) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SRQ\n"));
  ViEventType type = 0;
  ViEvent context = VI_NULL;
  // Asking for the context makes the caller its owner, to be closed below. The waits that pass
  // VI_NULL get no event object to close.
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 5000, &type, &context));
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  ViEventType attr = 0;
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(context, VI_ATTR_EVENT_TYPE, &attr));
  EXPECT_EQ(attr, VI_EVENT_SERVICE_REQ);
  EXPECT_STATUS(VI_SUCCESS, viClose(context));
  EXPECT_STATUS(VI_ERROR_INV_OBJECT, viClose(context));
  // The application reads the status byte, which clears the request.
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  // 0x40 is bit 6 of the status byte, the request-service bit.
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_ALL_ENABLED_EVENTS, 100, &type, VI_NULL));
}

// An event whose enable bit is set asks for service as it is latched; one
// whose bit is clear does not, nor does the same event again while it is
// still latched (unread).
TEST_F(Vxi11Events, AnEnabledEventRaisesAServiceRequest) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s->write("ERCE 16\n"));  // group C bit 16: *RST
  ASSERT_STATUS(VI_SUCCESS, s->write("*SAV 1\n"));   // group C bit 2, not enabled
  ViEventType type = 0;
  ViUInt16 stb = 0;
  // A short wait that must time out: *SAV latches its bit, but the enable mask of 16 doesn't
  // include 2.
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 200, &type, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb & 0x40, 0);

  ASSERT_STATUS(VI_SUCCESS, s->write("*RST\n"));
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  // Reading the status byte takes the request but leaves the event latched, which is why the next
  // *RST raises nothing.
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb & 0x40, 0x40);

  ASSERT_STATUS(VI_SUCCESS, s->write("*RST\n"));  // still latched: no new request
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 200, &type, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s->write("ERC?\n"));  // reading clears it
  // 18 = 16 + 2: the *SAV bit was latched although it was never enabled. After this read the
  // register is clear, so the following *RST counts as a new event.
  EXPECT_EQ(s->read().bytes, "ERC 18\n");          // *RST 16, *SAV 2
  ASSERT_STATUS(VI_SUCCESS, s->write("*RST\n"));
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
}

// Carries what the handler saw to the waiting test. The handler may run on another thread, so the
// fields are written and read under m, and cv announces each call.
struct HandlerLog {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  ViSession vi = VI_NULL;
  ViEventType type = 0, attrType = 0;
};

// Reads the event type from the event object before taking the lock, so the mutex covers only the
// log update. The event isn't closed here: in VISA, the context passed to a handler is the
// library's to release. user must point to a HandlerLog that outlives the installation.
ViStatus _VI_FUNCH onServiceRequest(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
  auto* log = static_cast<HandlerLog*>(user);
  ViEventType attr = 0;
  viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attr);
  std::lock_guard lock(log->m);
  ++log->calls;
  log->vi = vi;
  log->type = type;
  log->attrType = attr;
  log->cv.notify_all();
  return VI_SUCCESS;
}

// Queue and handler at once: once the handler has seen both requests, both
// are queued as well.
TEST_F(Vxi11Events, MoreQueuedEventsAreSaidAndDiscarded) {
  HandlerLog log;
  ASSERT_STATUS(VI_SUCCESS, viInstallHandler(s->vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
  ASSERT_STATUS(VI_SUCCESS,
                viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE | VI_HNDLR, VI_NULL));
  for (int i = 0; i < 3; ++i) ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SRQ\n"));
  {
    std::unique_lock lock(log.m);
    // The predicate is tested before sleeping as well, so calls made before this point aren't
    // missed.
    ASSERT_TRUE(log.cv.wait_for(lock, 5s, [&] { return log.calls == 3; }));
  }
  ViEventType type = 0;
  // Three events were queued and this wait takes one. The status says that more remain, the
  // discard removes those two, and a second discard finds nothing.
  EXPECT_STATUS(VI_SUCCESS_QUEUE_NEMPTY, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS, viDiscardEvents(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
  EXPECT_STATUS(VI_SUCCESS_QUEUE_EMPTY, viDiscardEvents(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL));
}

TEST_F(Vxi11Events, AHandlerIsCalledWithTheSessionAndItsUserHandle) {
  HandlerLog log;
  // The handler mechanism can't be enabled until a handler is installed, hence the order of the
  // next two calls.
  EXPECT_STATUS(VI_ERROR_HNDLR_NINSTALLED,
                viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, viInstallHandler(s->vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SRQ\n"));
  {
    std::unique_lock lock(log.m);
    // The lock stays held while the fields are compared, and the block ends before the event is
    // disabled, so a handler call still under way isn't kept waiting for m.
    ASSERT_TRUE(log.cv.wait_for(lock, 5s, [&] { return log.calls > 0; }));
    EXPECT_EQ(log.vi, s->vi);
    EXPECT_EQ(log.type, VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(log.attrType, VI_EVENT_SERVICE_REQ);
  }
  EXPECT_STATUS(VI_SUCCESS, viDisableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_ALL_MECH));
  EXPECT_STATUS(VI_SUCCESS, viUninstallHandler(s->vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
  // The handler and user handle together name the installation, and the first uninstall has
  // already removed it.
  EXPECT_STATUS(VI_ERROR_INV_HNDLR_REF,
                viUninstallHandler(s->vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
}

TEST_F(Vxi11Events, EventCallsGiveTheStandardStatuses) {
  ViEventType type = 0;
  // The order of these calls matters, as each status depends on the state left by the one before:
  // not enabled, already disabled, newly enabled, already enabled, enabled but empty. A time-out
  // of 0 polls the queue without waiting.
  EXPECT_STATUS(VI_ERROR_NENABLED, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS_EVENT_DIS, viDisableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
  EXPECT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS_EVENT_EN, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL));
  EXPECT_STATUS(VI_SUCCESS_QUEUE_EMPTY, viDiscardEvents(s->vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH));
  EXPECT_STATUS(VI_SUCCESS, viDisableEvent(s->vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH));
  // A genuine VISA event type is refused just like the made-up number below when this session
  // doesn't support it.
  EXPECT_STATUS(VI_ERROR_INV_EVENT, viEnableEvent(s->vi, VI_EVENT_CLEAR, VI_QUEUE, VI_NULL));
  EXPECT_STATUS(VI_ERROR_INV_EVENT, viEnableEvent(s->vi, 0x12345678, VI_QUEUE, VI_NULL));
  // 0x40 matches none of VISA's mechanism flags, which are 1, 2 and 4.
  EXPECT_STATUS(VI_ERROR_INV_MECH, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, 0x40, VI_NULL));
  EXPECT_STATUS(VI_ERROR_INV_HNDLR_REF, viInstallHandler(s->vi, VI_EVENT_SERVICE_REQ, nullptr, nullptr));
}

TEST(SocketEvents, ARawSocketHasNoServiceRequest) {
  // Without --vxi11, the simulator's resource is a raw socket, which has no way to carry a service
  // request.
  SimProcess sim({"--time-scale", "0"});
  VisaSession s(sim.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_STATUS(VI_ERROR_INV_EVENT, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
}

// A handler belongs to one known event type, for the install and the uninstall alike.
TEST(SocketEvents, AHandlerNeedsOneKnownEventType) {
  SimProcess sim({"--time-scale", "0"});
  VisaSession s(sim.resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  // The wildcard is accepted by the wait, disable and discard calls, but not here, where one
  // specific type is required.
  for (ViEventType type : {ViEventType{VI_ALL_ENABLED_EVENTS}, ViEventType{0x12345678}}) {
    EXPECT_STATUS(VI_ERROR_INV_EVENT, viInstallHandler(s.vi, type, onServiceRequest, nullptr));
    EXPECT_STATUS(VI_ERROR_INV_EVENT, viUninstallHandler(s.vi, type, onServiceRequest, nullptr));
  }
  // VI_EVENT_CLEAR is a known type, so the check moves on to the handler and fails because none
  // was installed.
  EXPECT_STATUS(VI_ERROR_INV_HNDLR_REF,
                viUninstallHandler(s.vi, VI_EVENT_CLEAR, onServiceRequest, nullptr));
}

}  // namespace
}  // namespace kelox::test

namespace kelox::test {
namespace {

// The completion event of an asynchronous job, read through its attributes.
struct Completion {
  // viGetAttribute writes through an untyped pointer, so the compiler can't check these types:
  // each field must be wide enough for its attribute.
  ViStatus status = VI_SUCCESS;
  ViJobId job = 0;
  ViUInt64 count = 0;
  ViUInt64 buffer = 0;
  std::string operName;
};

// Waits for one completion event, copies its attributes out and closes it, so callers never hold
// an event handle. Expects the I/O completion queue to be enabled already.
Completion awaitCompletion(ViSession vi, ViUInt32 timeoutMs) {
  Completion c;
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, timeoutMs, &type, &event));
  // With no event there is nothing to read. The default result has status VI_SUCCESS, but the
  // failed expectation above has already marked the test as failed.
  if (event == VI_NULL) return c;
  char name[VI_FIND_BUFLEN] = "";
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_STATUS, &c.status));
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_JOB_ID, &c.job));
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_RET_COUNT, &c.count));
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_BUFFER, &c.buffer));
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_OPER_NAME, name));
  c.operName = name;
  EXPECT_STATUS(VI_SUCCESS, viClose(event));
  return c;
}

TEST_F(Vxi11Events, AsynchronousReadAndWriteCompleteAsEvents) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
  // Static storage keeps the bytes valid for as long as the asynchronous write may need them. The
  // length passed, 6, leaves out the terminating NUL.
  static const char query[] = "USET?\n";
  ViJobId writeJob = 0;
  ASSERT_STATUS(VI_SUCCESS, viWriteAsync(s->vi, reinterpret_cast<ViConstBuf>(query), 6, &writeJob));
  // Waiting here ensures that the query is sent before the read is started, and that the next
  // completion belongs to the read.
  const Completion w = awaitCompletion(s->vi, 5000);
  EXPECT_STATUS(VI_SUCCESS, w.status);
  EXPECT_EQ(w.job, writeJob);
  EXPECT_EQ(w.count, 6u);
  EXPECT_EQ(w.operName, "viWriteAsync");

  char reply[64] = "";
  ViJobId readJob = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadAsync(s->vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &readJob));
  EXPECT_NE(readJob, writeJob);
  const Completion r = awaitCompletion(s->vi, 5000);
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.job, readJob);
  EXPECT_EQ(r.buffer, reinterpret_cast<std::uintptr_t>(reply));
  EXPECT_EQ(r.operName, "viReadAsync");
  // The length comes from the event's count, not from a terminator in the buffer.
  EXPECT_EQ(std::string(reply, r.count), "USET 0.000\n");
}

TEST(Vxi11Async, TerminateEndsAWaitingReadThroughTheAbortChannel) {
  SimProcess sim({"--vxi11", "--silent"});
  VisaSession s(sim.resource(), 10000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  char reply[64];
  ViJobId job = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadAsync(s.vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &job));
  // Gives the read time to start waiting at the device, so that the termination meets a job in
  // progress.
  std::this_thread::sleep_for(200ms);
  // The two refused calls, one with a degree other than VI_NULL and one with an unknown job id,
  // must leave the job running: the valid call after them still finds it.
  EXPECT_STATUS(VI_ERROR_INV_DEGREE, viTerminate(s.vi, 1, job));
  EXPECT_STATUS(VI_ERROR_INV_JOB_ID, viTerminate(s.vi, VI_NULL, job + 100));
  EXPECT_STATUS(VI_SUCCESS, viTerminate(s.vi, VI_NULL, job));
  // Well before the read's own 10 s.
  const Completion c = awaitCompletion(s.vi, 3000);
  EXPECT_STATUS(VI_ERROR_ABORT, c.status);
  EXPECT_EQ(c.job, job);
  EXPECT_EQ(c.count, 0u);
  EXPECT_STATUS(VI_ERROR_INV_JOB_ID, viTerminate(s.vi, VI_NULL, job));  // completed
}

}  // namespace
}  // namespace kelox::test
