// USB INSTR through the kernel's usbtmc driver, against kelox-sim --usbtmc
// plugged into the dummy controller of the USB test machine
// (tools/usb-vm.sh --no-sim): the operations, the time-outs, service
// requests, closing during a read, the device's USB faults, the attributes,
// the search and the permissions. Each test plugs a fresh device.
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* identity = "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n";
constexpr const char* resource = "USB0::0x1234::0x5678::0001::INSTR";

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class Usb : public ::testing::Test {
 protected:
  void SetUp() override { plug(); }

  void plug(const std::vector<std::string>& more = {}, int count = 1, bool pipeStderr = false) {
    std::vector<std::string> options = SimProcess::usbOptions(count);
    if (options.empty()) GTEST_SKIP() << "not in the USB test machine (tools/usb-vm.sh --no-sim)";
    options.insert(options.end(), more.begin(), more.end());
    s.reset();
    sim.reset();
    sim = std::make_unique<SimProcess>(options, pipeStderr);
    s = std::make_unique<VisaSession>(resource);
    ASSERT_STATUS(VI_SUCCESS, s->openStatus);
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<VisaSession> s;
};

TEST_F(Usb, AQueryIsAnsweredToEndAndInPieces) {
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  const auto whole = s->read();
  EXPECT_STATUS(VI_SUCCESS, whole.status);
  EXPECT_EQ(whole.bytes, identity);

  // A short buffer: the rest stays with the device for the next read.
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  const auto first = s->read(5);
  EXPECT_STATUS(VI_SUCCESS_MAX_CNT, first.status);
  EXPECT_EQ(first.bytes, "*IDN ");
  const auto rest = s->read();
  EXPECT_STATUS(VI_SUCCESS, rest.status);
  EXPECT_EQ(first.bytes + rest.bytes, identity);

  // The termination character: the device stops at it.
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TERMCHAR, ','));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TERMCHAR_EN, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  const auto part = s->read();
  EXPECT_STATUS(VI_SUCCESS_TERM_CHAR, part.status);
  EXPECT_EQ(part.bytes, "*IDN TARVELL-OSTRANIK,");

  // A line without its line feed is ended by EOM (VI_ATTR_SEND_END_EN).
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TERMCHAR_EN, VI_FALSE));
  ASSERT_STATUS(VI_SUCCESS, viClear(s->vi));
  ASSERT_STATUS(VI_SUCCESS, s->write("USET 12.5"));
  ASSERT_STATUS(VI_SUCCESS, s->write("USET?"));
  EXPECT_EQ(s->read().bytes, "USET 12.500\n");
}

// The time-outs as on the other transports: a silent device ends the read
// with VI_ERROR_TMO no earlier than the time-out and not long after (the
// driver's shortest wait, 100 ms, is the floor); a reply that comes later
// than a wait slice still arrives with VI_TMO_INFINITE; VI_TMO_IMMEDIATE
// takes a reply the device holds.
TEST_F(Usb, TimeOutsEndAReadAsOnTheOtherTransports) {
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SILENT ON\n"));
  struct Row {
    ViUInt32 timeout;
    long atLeast, below;
  };
  for (const Row row : {Row{1500, 1500, 3000}, Row{250, 250, 1500}, Row{20, 20, 1200},
                        Row{VI_TMO_IMMEDIATE, 0, 1200}}) {
    ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, row.timeout));
    ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
    const auto start = Clock::now();
    {
      SCOPED_TRACE(testing::Message() << row.timeout);
      EXPECT_STATUS(VI_ERROR_TMO, s->read().status);
    }
    const long took = msSince(start);
    EXPECT_GE(took, row.atLeast) << row.timeout;
    EXPECT_LT(took, row.below) << row.timeout;
  }
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 2000));
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SILENT OFF\n"));

  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:DELAY 1200\n"));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE));
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  const auto start = Clock::now();
  const auto late = s->read();
  EXPECT_STATUS(VI_SUCCESS, late.status);
  EXPECT_EQ(late.bytes, identity);
  EXPECT_GE(msSince(start), 1100);
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:DELAY 0\n"));

  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE));
  EXPECT_EQ(s->read().bytes, identity);
}

// A reply that came after its read gave up is not the answer to the next
// query: the next write reads it out first.
TEST_F(Usb, AReplyThatMissedItsReadIsDropped) {
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:DELAY 600\n"));
  ASSERT_STATUS(VI_SUCCESS, s->write("USET?\n"));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 200));
  EXPECT_STATUS(VI_ERROR_TMO, s->read().status);
  std::this_thread::sleep_for(600ms);  // the reply is there now
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:DELAY 0\n"));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 2000));
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  EXPECT_EQ(s->read().bytes, identity);
}

TEST_F(Usb, ClearStatusByteTriggerAndRemoteLocal) {
  ViUInt16 stb = 0xFFFF;
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  // The status byte comes on the control endpoint, the query went on bulk-out:
  // the device may answer the one before it has run the other.
  for (int i = 0; i < 100 && stb != 0x10; ++i) {
    EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
    if (stb != 0x10) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(stb, 0x10);  // a reply waits
  EXPECT_STATUS(VI_SUCCESS, viClear(s->vi));
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb, 0x00);  // the clear dropped it
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 300));
  EXPECT_STATUS(VI_ERROR_TMO, s->read().status);

  EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s->vi, VI_TRIG_PROT_DEFAULT));
  for (ViUInt16 mode = VI_GPIB_REN_DEASSERT; mode <= VI_GPIB_REN_ADDRESS_GTL; ++mode) {
    {
      SCOPED_TRACE(testing::Message() << mode);
      EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s->vi, mode));
    }
  }
  EXPECT_STATUS(VI_ERROR_INV_MODE, viGpibControlREN(s->vi, 7));
  // The session still talks after all of them.
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 2000));
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  EXPECT_EQ(s->read().bytes, identity);
}

TEST_F(Usb, AServiceRequestIsQueued) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SRQ\n"));
  ViEventType type = 0;
  ViEvent context = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 5000, &type, &context));
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  EXPECT_STATUS(VI_SUCCESS, viClose(context));
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  EXPECT_EQ(stb & 0x40, 0);  // reading cleared it
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 200, &type, VI_NULL));
  // An enabled event asks for service too: *RST is event group C bit 16.
  ASSERT_STATUS(VI_SUCCESS, s->write("ERCE 16\n"));
  ASSERT_STATUS(VI_SUCCESS, s->write("*RST\n"));
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
}

struct HandlerLog {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  ViSession vi = VI_NULL;
};

ViStatus _VI_FUNCH onServiceRequest(ViSession vi, ViEventType, ViEvent, ViAddr user) {
  auto* log = static_cast<HandlerLog*>(user);
  std::lock_guard lock(log->m);
  ++log->calls;
  log->vi = vi;
  log->cv.notify_all();
  return VI_SUCCESS;
}

TEST_F(Usb, AServiceRequestCallsTheHandler) {
  HandlerLog log;
  ASSERT_STATUS(VI_SUCCESS, viInstallHandler(s->vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
  for (int i = 0; i < 2; ++i) {
    ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SRQ\n"));
    std::unique_lock lock(log.m);
    ASSERT_TRUE(log.cv.wait_for(lock, 5s, [&] { return log.calls == i + 1; }));
    lock.unlock();
    ViUInt16 stb = 0;
    EXPECT_STATUS(VI_SUCCESS, viReadSTB(s->vi, &stb));
  }
  EXPECT_EQ(log.vi, s->vi);
  EXPECT_STATUS(VI_SUCCESS, viDisableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_HNDLR));
}

// viClose ends a read that waits for ever; viTerminate ends an
// asynchronous one, which completes with VI_ERROR_ABORT.
TEST_F(Usb, CloseAndTerminateEndABlockedRead) {
  ASSERT_STATUS(VI_SUCCESS, s->write("SIM:SILENT ON\n"));
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE));
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = s->read().status; });
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  EXPECT_STATUS(VI_SUCCESS, viClose(s->vi));
  reader.join();
  EXPECT_LT(msSince(start), 2000);
  EXPECT_STATUS(VI_ERROR_ABORT, readStatus);

  ViSession vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpen(s->rm, resource, VI_NULL, 2000, &vi));
  ASSERT_STATUS(VI_SUCCESS, viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE));
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
  ViUInt32 n = 0;
  ASSERT_STATUS(VI_SUCCESS, viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n));
  char buffer[64];
  ViJobId job = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadAsync(vi, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &job));
  std::this_thread::sleep_for(300ms);
  EXPECT_STATUS(VI_SUCCESS, viTerminate(vi, VI_NULL, job));
  ViEvent done = VI_NULL;
  ViEventType type = 0;
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 3000, &type, &done));
  ViStatus jobStatus = VI_SUCCESS;
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(done, VI_ATTR_STATUS, &jobStatus));
  EXPECT_STATUS(VI_ERROR_ABORT, jobStatus);
  viClose(done);
  EXPECT_STATUS(VI_SUCCESS, viClose(vi));
}

// What a careless USB device does, switched on and off with SIM: lines:
// each gives the read a status of its own, and the session talks again
// once the fault is off.
TEST_F(Usb, TheDevicesUsbFaultsGiveStatusesAndTheSessionRecovers) {
  struct Row {
    const char* fault;
    ViStatus status;
  };
  for (const Row row : {Row{"STALL", VI_ERROR_IO}, Row{"BADTAG", VI_ERROR_IO},
                        Row{"NOSHORT", VI_ERROR_TMO}}) {
    ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 1000));
    ASSERT_STATUS(VI_SUCCESS, s->write(std::string("SIM:") + row.fault + " ON\n"));
    ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
    {
      SCOPED_TRACE(testing::Message() << row.fault);
      EXPECT_STATUS(row.status, s->read().status);
    }
    ASSERT_STATUS(VI_SUCCESS, s->write(std::string("SIM:") + row.fault + " OFF\n"));
    ASSERT_STATUS(VI_SUCCESS, viClear(s->vi));
    ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
    const auto again = s->read();
    {
      SCOPED_TRACE(testing::Message() << row.fault);
      EXPECT_STATUS(VI_SUCCESS, again.status);
    }
    EXPECT_EQ(again.bytes, identity) << row.fault;
  }
}

// The simulator's log (--verbose), read on a thread of the test so that
// the simulator never waits for its pipe.
class LogReader {
 public:
  explicit LogReader(int fd)
      : thread_([this, fd] {
          char buffer[4096];
          while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard lock(m_);
            text_.append(buffer, static_cast<std::size_t>(n));
            last_ = Clock::now();
          }
        }) {}
  ~LogReader() {
    stop_ = true;
    thread_.join();
  }
  std::string text() {
    std::lock_guard lock(m_);
    return text_;
  }
  // Until nothing has come for 300 ms (10 s at most).
  void waitQuiet() {
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard lock(m_);
      if (Clock::now() - last_ > 300ms) return;
    }
  }

 private:
  std::mutex m_;
  std::string text_;
  Clock::time_point last_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A host that queries and never reads: each new message drops the replies
// left unread before it, as USB488 devices do, so the simulator does not
// grow; one message's replies are kept up to 64 KiB unread.
TEST_F(Usb, UnreadRepliesGoWithTheNextMessageAndAreCapped) {
  plug({"--verbose"}, 1, true);
  LogReader log(sim->stderrFd());
  for (int i = 0; i < 50; ++i) ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  EXPECT_EQ(s->read().bytes, identity);
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 300));
  EXPECT_STATUS(VI_ERROR_TMO, s->read().status);  // nothing else waits

  std::string many;
  for (int i = 0; i < 1400; ++i) many += "*IDN?\n";  // 73 KB of replies
  ASSERT_STATUS(VI_SUCCESS, s->set(VI_ATTR_TMO_VALUE, 10000));
  ASSERT_STATUS(VI_SUCCESS, s->write(many));
  log.waitQuiet();
  ASSERT_STATUS(VI_SUCCESS, s->write("*IDN?\n"));
  EXPECT_EQ(s->read().bytes, identity);
  log.waitQuiet();
  const std::string text = log.text();
  EXPECT_NE(text.find("1 unread reply (52 bytes) dropped: a new message came"), std::string::npos);
  std::smatch m;
  const std::regex manyDropped("([0-9]+) unread replies \\(([0-9]+) bytes\\) dropped");
  ASSERT_TRUE(std::regex_search(text, m, manyDropped)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  EXPECT_EQ(std::stoul(m[1]), (64u << 10) / 52);
  EXPECT_LE(std::stoul(m[2]), 64u << 10);
}

// A device unplugged under an open session: every call after says the
// connection is lost, and the session still closes.
TEST_F(Usb, AnUnpluggedDeviceIsALostConnection) {
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  sim->stop();
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s->write("*IDN?\n"));
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s->read().status);
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_ERROR_CONN_LOST, viReadSTB(s->vi, &stb));
  EXPECT_STATUS(VI_SUCCESS, viClose(s->vi));
}

TEST_F(Usb, AttributesSayWhichDevice) {
  EXPECT_EQ(s->get<ViUInt16>(VI_ATTR_INTF_TYPE), VI_INTF_USB);
  EXPECT_EQ(s->get<ViUInt16>(VI_ATTR_MANF_ID), 0x1234);
  EXPECT_EQ(s->get<ViUInt16>(VI_ATTR_MODEL_CODE), 0x5678);
  EXPECT_EQ(s->get<ViUInt16>(VI_ATTR_USB_INTFC_NUM), 0);
  EXPECT_EQ(s->get<ViUInt16>(VI_ATTR_USB_PROTOCOL), 1);  // USB488
  EXPECT_EQ(s->get<ViBoolean>(VI_ATTR_4882_COMPLIANT), VI_TRUE);
  char text[256];
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(s->vi, VI_ATTR_USB_SERIAL_NUM, text));
  EXPECT_STREQ(text, "0001");
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(s->vi, VI_ATTR_MANF_NAME, text));
  EXPECT_STREQ(text, "Kelox simulated supplies");
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(s->vi, VI_ATTR_MODEL_NAME, text));
  EXPECT_STREQ(text, "kelox-sim");
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(s->vi, VI_ATTR_RSRC_NAME, text));
  EXPECT_STREQ(text, resource);
  EXPECT_STATUS(VI_ERROR_ATTR_READONLY, s->set(VI_ATTR_MANF_ID, 1));
}

std::vector<std::string> find(ViSession rm, const char* expression) {
  std::vector<std::string> names;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char name[VI_FIND_BUFLEN];
  if (viFindRsrc(rm, expression, &list, &count, name) != VI_SUCCESS) return names;
  names.push_back(name);
  for (ViUInt32 i = 1; i < count; ++i) {
    if (viFindNext(list, name) == VI_SUCCESS) names.push_back(name);
  }
  viClose(list);
  return names;
}

// Two functions of one device: two interfaces, two independent supplies.
TEST_F(Usb, TheSearchListsEveryInterfaceAndEachIsItsOwnSupply) {
  EXPECT_EQ(find(s->rm, "USB?*INSTR"), std::vector<std::string>{resource});
  plug({}, 2);
  const std::string second = "USB0::0x1234::0x5678::0001::1::INSTR";
  EXPECT_EQ(find(s->rm, "USB?*INSTR"), (std::vector<std::string>{resource, second}));
  const auto all = find(s->rm, "?*");
  EXPECT_NE(std::find(all.begin(), all.end(), second), all.end());

  VisaSession other(second);
  ASSERT_STATUS(VI_SUCCESS, other.openStatus);
  EXPECT_EQ(other.get<ViUInt16>(VI_ATTR_USB_INTFC_NUM), 1);
  ASSERT_STATUS(VI_SUCCESS, s->write("USET 5\n"));
  ASSERT_STATUS(VI_SUCCESS, other.write("USET 7\n"));
  ASSERT_STATUS(VI_SUCCESS, s->write("USET?\n"));
  EXPECT_EQ(s->read().bytes, "USET 5.000\n");
  ASSERT_STATUS(VI_SUCCESS, other.write("USET?\n"));
  EXPECT_EQ(other.read().bytes, "USET 7.000\n");
  // A clear goes to its own interface: the other's reply stays.
  ASSERT_STATUS(VI_SUCCESS, s->write("USET?\n"));
  EXPECT_STATUS(VI_SUCCESS, viClear(other.vi));
  EXPECT_EQ(s->read().bytes, "USET 5.000\n");
  // The name with the first interface's number opens the same one.
  VisaSession numbered("USB0::4660::22136::0001::0::INSTR");
  EXPECT_STATUS(VI_SUCCESS, numbered.openStatus);
  VisaSession missing("USB0::0x1234::0x5678::0002::INSTR");
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, missing.openStatus);
}

// The device file is root's: another user's open is refused with a status
// that says so and a trace line naming the file and the udev rule. The
// rule's TAG+="uaccess" has the login manager give the user at the seat an
// ACL on the file; here, without one, the file is given to the user, as
// that ACL would.
TEST_F(Usb, AnotherUserIsRefusedUntilTheRuleGivesAccess) {
  s.reset();
  const char* trace = "/tmp/kelox-usb-trace";
  // A process of its own (the library reads KELOX_VISA_TRACE as it loads).
  const auto openAs = [&](uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("KELOX_VISA_TRACE", trace, 1);
      if (*KELOX_PYTHON_PRELOAD != '\0') {
        setenv("LD_PRELOAD", KELOX_PYTHON_PRELOAD, 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      }
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
      const char* program =
          "import ctypes, sys\n"
          "visa = ctypes.CDLL(sys.argv[1])\n"
          "rm, vi = ctypes.c_uint32(), ctypes.c_uint32()\n"
          "visa.viOpenDefaultRM(ctypes.byref(rm))\n"
          "st = visa.viOpen(rm, sys.argv[2].encode(), 0, 2000, ctypes.byref(vi))\n"
          "sys.exit(0 if st == 0 else 10 if st == -1073807192 else 11)\n";
      execl("/usr/bin/python3", "python3", "-c", program, KELOX_VISA_LIBRARY, resource, nullptr);
      _exit(101);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  constexpr uid_t nobody = 65534;
  unlink(trace);
  EXPECT_EQ(openAs(nobody), 10);  // VI_ERROR_NPERMISSION
  std::ifstream in(trace);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("access refused to /dev/usbtmc0"), std::string::npos) << log;
  EXPECT_NE(log.find("70-kelox-usbtmc.rules"), std::string::npos) << log;

  // The rule matches this device: its subsystem and kernel name.
  std::ifstream ruleFile(KELOX_UDEV_RULE);
  const std::string rule((std::istreambuf_iterator<char>(ruleFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(rule.find("SUBSYSTEM==\"usbmisc\""), std::string::npos);
  EXPECT_NE(rule.find("KERNEL==\"usbtmc[0-9]*\""), std::string::npos);
  EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
  ASSERT_EQ(chown("/dev/usbtmc0", nobody, 0), 0);
  EXPECT_EQ(openAs(nobody), 0);
}

}  // namespace
}  // namespace kelox::test
