// The fault matrix: six kinds of driver call, each against every fault the
// scripted instrument can put on the line the call depends on, over TCP and
// over a pseudo-terminal. Every call must
// end within its time-out plus a margin, with the status and outputs of the
// table; then a second call with the instrument behaving again must get its
// own, correct answer (never an earlier reply), unless the connection is gone.
// Each case also leaves no descriptor behind. After the matrix, the faults
// of the host and the line: out of descriptors, and a serial peer that hangs up.
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <visa.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_session.hpp"
#include "reliability/process_stats.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_instrument.hpp"
#include "support/sim_process.hpp"

namespace kelox::reliability {

using namespace kelox::test;
namespace {

using test::FakeInstrument;
using test::Response;
using Close = Response::Close;

// ---- the operations ---------------------------------------------------------

enum class Op { set, typedGet, keywordGet, multiGet, init, rawRead };
constexpr std::array allOps{Op::set,      Op::typedGet, Op::keywordGet,
                            Op::multiGet, Op::init,     Op::rawRead};

const std::string idnReply = "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n";

// The line each operation depends on (a set depends on its "*ESR?" with state
// checking on), its normal reply, and a different valid reply to send late.
struct OpLine {
  const char* line;
  std::string reply;
  std::string lateReply;
};

OpLine opLine(Op op) {
  switch (op) {
    case Op::set:
      return {"*ESR?", "0\n", "32\n"};
    case Op::typedGet:
      return {"UOUT?", "UOUT 12.345\n", "UOUT 99.999\n"};
    case Op::keywordGet:
      return {"MODE?", "MODE CV\n", "MODE CC\n"};
    case Op::multiGet:
      return {"T_MODE?", "T_MODE OFF,SEQ\n", "T_MODE SEQ,OFF\n"};
    case Op::init:
      return {"*IDN?", idnReply, idnReply};
    case Op::rawRead:
      return {"UOUT?", "UOUT 12.345\n", "UOUT 99.999\n"};
  }
  return {};
}

// Every line any operation sends, answered as a good instrument would.
void answerNormally(FakeInstrument& fake) {
  fake.clearAnswers();
  for (Op op : allOps) fake.on(opLine(op).line, opLine(op).reply);
}

// The normal reply grown to exactly `size` bytes (line feed included) in a way
// that a stale remainder would be noticed by the next call.
std::string grownReply(Op op, std::size_t size) {
  std::string r;
  switch (op) {
    case Op::set:  // more event status numbers, each an error if read later
      r = "0";
      while (r.size() + 3 <= size - 1) r += " 32";
      break;
    case Op::typedGet:
    case Op::rawRead:
      r = "UOUT 12.345";
      break;
    case Op::keywordGet:
      r = "MODE CV";
      break;
    case Op::multiGet:  // extra fields are ignored while the reply fits
      r = "T_MODE OFF,SEQ";
      while (r.size() + 4 <= size - 1) r += ",OFF";
      break;
    case Op::init:
      r = "*IDN TARVELL-OSTRANIK";
      break;
  }
  const char fill = op == Op::init                          ? '-'
                    : op == Op::keywordGet || op == Op::set ? ' '
                    : op == Op::multiGet                    ? ','
                                                            : '9';
  r.resize(size - 1, fill);
  if (op == Op::init) {
    const std::string rest = ",PSU 60-180,SIM000001,1.00-SIM";
    r.replace(r.size() - rest.size(), rest.size(), rest);
  }
  return r + "\n";
}

// A NUL byte right after the value, and text behind it that must be ignored.
std::string replyWithNul(Op op) {
  using namespace std::string_literals;
  switch (op) {
    case Op::set:
      return "0\0 32\n"s;
    case Op::typedGet:
    case Op::rawRead:
      return "UOUT 12.345\0 99\n"s;
    case Op::keywordGet:
      return "MODE CV\0X\n"s;
    case Op::multiGet:
      return "T_MODE OFF,SEQ\0,AIX\n"s;
    case Op::init:
      return "*IDN TARVELL-OSTRANIK\0,PSU 60-180,SIM000001,1.00-SIM\n"s;
  }
  return {};
}

// What a call did: its status and its outputs as text ("-" for an output
// left untouched; for a raw read "=" when the bytes are those sent).
struct Outcome {
  ViStatus status = VI_SUCCESS;
  std::string outputs;
};

constexpr ViReal64 untouchedReal = -777.0;
constexpr ViInt32 untouchedInt = -77;

std::string intText(ViInt32 v) { return v == untouchedInt ? "-" : std::to_string(v); }

Outcome call(Op op, ViSession vi, const std::string& sent) {
  Outcome out;
  switch (op) {
    case Op::set:
      out.status = kelox_SetVoltageValue(vi, 12.5);
      break;
    case Op::typedGet: {
      ViReal64 v = untouchedReal;
      out.status = kelox_measOutVolt(vi, &v);
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", v);
      out.outputs = v == untouchedReal ? "-" : text;
      break;
    }
    case Op::keywordGet: {
      ViInt32 mode = untouchedInt;
      out.status = kelox_GetOutputMode(vi, &mode);
      out.outputs = intText(mode);
      break;
    }
    case Op::multiGet: {
      ViInt32 first = untouchedInt, second = untouchedInt;
      out.status = kelox_GetTriggerMode(vi, &first, &second);
      out.outputs = intText(first) + "," + intText(second);
      break;
    }
    case Op::rawRead: {
      std::vector<ViChar> buffer(70000);
      ViInt32 count = -1;
      out.status = kelox_writeInstrData(vi, "UOUT?");
      if (out.status >= VI_SUCCESS) {
        out.status =
            kelox_readInstrData(vi, static_cast<ViInt32>(buffer.size()), buffer.data(), &count);
      }
      const std::string got(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
      out.outputs = !got.empty() && got == sent ? "=" : std::to_string(got.size()) + " other bytes";
      break;
    }
    case Op::init:
      break;  // run by the test itself: it makes the session
  }
  return out;
}

// What each operation gives for its normal reply.
std::string correctOutputs(Op op) {
  switch (op) {
    case Op::typedGet:
      return "12.345";
    case Op::keywordGet:
      return "1";
    case Op::multiGet:
      return "0,3";
    case Op::rawRead:
      return "=";
    case Op::set:
    case Op::init:
      return "";
  }
  return {};
}

// ---- the faults -------------------------------------------------------------

enum class Fault {
  silent,
  slowBytes,
  dropBefore,
  dropMidway,
  dropAfter,
  size2047,
  size2048,
  size4096,
  size65536,
  nulInReply,
  crOnly,
  crLf,
  everyByteSplit,
  garbageEsr,
  lateReply,
  endlessDigits
};

Response faultResponse(Fault f, Op op) {
  const OpLine o = opLine(op);
  std::string crOnly = o.reply, crLf = o.reply;
  crOnly.back() = '\r';
  crLf.insert(crLf.size() - 1, "\r");
  switch (f) {
    case Fault::silent:
      return Response{};
    case Fault::slowBytes:
      return Response{o.reply, 0ms, 1, 10ms};
    case Fault::dropBefore:
      return Response{o.reply, 0ms, 0, 0ms, Close::before};
    case Fault::dropMidway:
      return Response{o.reply, 0ms, 0, 0ms, Close::midway};
    case Fault::dropAfter:
      return Response{o.reply, 0ms, 0, 0ms, Close::after};
    case Fault::size2047:
      return Response{grownReply(op, 2047)};
    case Fault::size2048:
      return Response{grownReply(op, 2048)};
    case Fault::size4096:
      return Response{grownReply(op, 4096)};
    case Fault::size65536:
      return Response{grownReply(op, 65536)};
    case Fault::nulInReply:
      return Response{replyWithNul(op)};
    case Fault::crOnly:
      return Response{crOnly};
    case Fault::crLf:
      return Response{crLf};
    case Fault::everyByteSplit:
      return Response{o.reply, 0ms, 1};
    case Fault::garbageEsr:
      return Response{o.reply};  // the fault is on "*ESR?"
    case Fault::lateReply:
      return Response{o.lateReply, 2 * std::chrono::milliseconds(shortTimeoutMs)};
    case Fault::endlessDigits: {
      Response stream{"1234567890"};
      stream.endless = true;  // for ever: the next call meets the stream too
      return stream;
    }
  }
  return {};
}

// ---- the table ----------------------------------------------------------------

constexpr ViStatus ok = VI_SUCCESS;
constexpr ViStatus termChar = VI_SUCCESS_TERM_CHAR;
constexpr ViStatus timeout = VI_ERROR_TMO;
constexpr ViStatus lost = VI_ERROR_CONN_LOST;
constexpr ViStatus interp = VI_ERROR_INSTR_INTERPRETING_RESPONSE;
constexpr ViStatus small = KELOX_WARNING_SMALL_BUFFER;
constexpr ViStatus notRun = 1;  // marks a case that says nothing new (see its row)

// Status and outputs; "=" stands for the operation's correct outputs.
struct Expect {
  ViStatus status;
  const char* outputs;
};

struct FaultRow {
  const char* name;
  Fault fault;
  bool connectionSurvives;
  // One column per operation, in the order of Op.
  Expect set, typedGet, keywordGet, multiGet, init, rawRead;
};

// DropMidway for init: the first half of the identification holds the whole
// manufacturer field, which is all the identification scan needs; the lost
// connection shows on the next call.
// CrOnly for set and init: the event status number and the manufacturer
// field come before the CR, which is all their scans need; the reply that
// never ends is dropped within the call's time-out.
// EndlessDigits: the line is answered with digits for ever, no line end.
// Every call ends with its time-out (init with its own 10 s); a raw read
// simply fills its buffer. The stream does not stop for the next call.
// The init row of lateReply is not run: kelox_init sets its own 10 s time-out
// and closes everything on the time-out, which the silent row already shows.
const FaultRow faultRows[] = {
    //  name            fault                   alive  set            typed get         keyword get
    //  multi get          init          raw read
    {"Silent",
     Fault::silent,
     true,
     {timeout, ""},
     {timeout, "-"},
     {timeout, "-"},
     {timeout, "-,-"},
     {timeout, ""},
     {timeout, "0 other bytes"}},
    {"OneByteEvery10ms",
     Fault::slowBytes,
     true,
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"DropBefore",
     Fault::dropBefore,
     false,
     {lost, ""},
     {lost, "-"},
     {lost, "-"},
     {lost, "-,-"},
     {lost, ""},
     {lost, "0 other bytes"}},
    {"DropMidway",
     Fault::dropMidway,
     false,
     {lost, ""},
     {lost, "-"},
     {lost, "-"},
     {lost, "-,-"},
     {ok, "="},
     {lost, "0 other bytes"}},
    {"DropAfter",
     Fault::dropAfter,
     false,
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"Reply2047",
     Fault::size2047,
     true,
     {ok, "="},
     {small, "-"},
     {interp, "5"},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"Reply2048",
     Fault::size2048,
     true,
     {ok, "="},
     {small, "-"},
     {interp, "5"},
     {interp, "-,-"},
     {ok, "="},
     {termChar, "="}},
    {"Reply4096",
     Fault::size4096,
     true,
     {ok, "="},
     {small, "-"},
     {interp, "5"},
     {interp, "-,-"},
     {ok, "="},
     {termChar, "="}},
    {"Reply65536",
     Fault::size65536,
     true,
     {ok, "="},
     {small, "-"},
     {interp, "5"},
     {interp, "-,-"},
     {ok, "="},
     {termChar, "="}},
    {"NulInReply",
     Fault::nulInReply,
     true,
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"CrOnly",
     Fault::crOnly,
     true,
     {ok, "="},
     {timeout, "-"},
     {timeout, "-"},
     {timeout, "-,-"},
     {ok, "="},
     {timeout, "0 other bytes"}},
    {"CrLf",
     Fault::crLf,
     true,
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"EveryByteSplit",
     Fault::everyByteSplit,
     true,
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {ok, "="},
     {termChar, "="}},
    {"GarbageEsr",
     Fault::garbageEsr,
     true,
     {interp, ""},
     {interp, "-"},
     {interp, "-"},
     {interp, "-,-"},
     {ok, "="},
     {termChar, "="}},
    {"LateReply",
     Fault::lateReply,
     true,
     {timeout, ""},
     {timeout, "-"},
     {timeout, "-"},
     {timeout, "-,-"},
     {notRun, ""},
     {timeout, "0 other bytes"}},
    {"EndlessDigits",
     Fault::endlessDigits,
     false,
     {timeout, ""},
     {timeout, "-"},
     {timeout, "-"},
     {timeout, "-,-"},
     {timeout, ""},
     {VI_SUCCESS_MAX_CNT, "70000 other bytes"}},
};

const Expect& expectFor(const FaultRow& row, Op op) {
  const Expect* columns[] = {&row.set,      &row.typedGet, &row.keywordGet,
                             &row.multiGet, &row.init,     &row.rawRead};
  return *columns[static_cast<int>(op)];
}

const char* opName(Op op) {
  constexpr const char* names[] = {"Set", "TypedGet", "KeywordGet", "MultiGet", "Init", "RawRead"};
  return names[static_cast<int>(op)];
}

// ---- the test -----------------------------------------------------------------

// Each row against each operation, over TCP and over a pseudo-terminal (the
// serial transport). A pseudo-terminal has no connection to drop, so the
// drop rows run over TCP only.
bool dropsTheConnection(Fault f) {
  return f == Fault::dropBefore || f == Fault::dropMidway || f == Fault::dropAfter;
}

using Transport = FakeInstrument::Transport;
struct MatrixCase {
  std::size_t row;
  Op op;
  Transport transport;
};

std::vector<MatrixCase> matrixCases() {
  std::vector<MatrixCase> cases;
  for (Transport t : {Transport::tcp, Transport::pty}) {
    for (std::size_t row = 0; row < std::size(faultRows); ++row) {
      if (t == Transport::pty && dropsTheConnection(faultRows[row].fault)) continue;
      for (Op op : allOps) cases.push_back({row, op, t});
    }
  }
  return cases;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

// kelox_init runs its identification under its own 10 s time-out.
constexpr auto initTimeout = 10s;

TEST_P(FaultMatrix, EndsInTimeWithTheTableResult) {
  const FaultRow& row = faultRows[GetParam().row];
  const Op op = GetParam().op;
  const Expect& expected = expectFor(row, op);
  if (expected.status == notRun) GTEST_SKIP() << "covered by the Silent row";

  const int fdsBefore = openFdCount();
  {
    FakeInstrument fake(GetParam().transport);
    answerNormally(fake);
    const Response response = faultResponse(row.fault, op);
    fake.on(opLine(op).line, response);
    const bool checking = op == Op::set || row.fault == Fault::garbageEsr;
    if (row.fault == Fault::garbageEsr) fake.on("*ESR?", "#!~GARBAGE~!#\n");

    ViSession vi = VI_NULL;
    Outcome outcome;
    std::chrono::milliseconds took{};
    if (op == Op::init) {
      // With a reset, state checking is on afterwards; garbage then meets the follow-up.
      const ViBoolean reset = row.fault == Fault::garbageEsr ? VI_TRUE : VI_FALSE;
      took =
          timed([&] { outcome.status = kelox_init(fake.resource().c_str(), VI_TRUE, reset, &vi); });
      EXPECT_LT(took, initTimeout + timeBoundMargin);
      if (outcome.status < VI_SUCCESS) {
        EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
      }
      if (vi != VI_NULL) {
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, shortTimeoutMs), VI_SUCCESS);
      }
    } else {
      ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
      ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, shortTimeoutMs), VI_SUCCESS);
      if (checking) {
        ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
      }
      took = timed([&] { outcome = call(op, vi, response.bytes); });
      EXPECT_LT(took, std::chrono::milliseconds(shortTimeoutMs) + timeBoundMargin);
    }

    EXPECT_EQ(hexStatus(outcome.status), hexStatus(expected.status));
    const std::string wanted =
        std::string(expected.outputs) == "=" ? correctOutputs(op) : expected.outputs;
    EXPECT_EQ(outcome.outputs, wanted);

    if (vi != VI_NULL) {
      // The late reply must have arrived before the next query, or no
      // instrument could tell the two replies apart.
      if (row.fault == Fault::lateReply)
        std::this_thread::sleep_for(3 * std::chrono::milliseconds(shortTimeoutMs));
      answerNormally(fake);
      if (checking) fake.esr(0);
      const Op next = op == Op::init ? Op::typedGet : op;
      Outcome again;
      took = timed([&] { again = call(next, vi, opLine(next).reply); });
      EXPECT_LT(took, std::chrono::milliseconds(shortTimeoutMs) + timeBoundMargin);
      if (row.connectionSurvives) {
        EXPECT_GE(again.status, VI_SUCCESS) << hexStatus(again.status);
        EXPECT_EQ(again.outputs, correctOutputs(next)) << "the next call got another reply";
      } else if (row.fault == Fault::endlessDigits) {
        // The stream goes on: the next call meets it too and must not take
        // it for its answer.
        EXPECT_FALSE(again.status >= VI_SUCCESS && again.outputs == correctOutputs(next))
            << hexStatus(again.status) << " " << again.outputs;
      } else {
        EXPECT_LT(again.status, VI_SUCCESS) << hexStatus(again.status);
      }
      EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
    }
  }
  EXPECT_EQ(openFdCount(), fdsBefore) << "descriptors left behind";
}

std::string caseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  const MatrixCase& c = info.param;
  return std::string(c.transport == Transport::tcp ? "Tcp_" : "Serial_") + faultRows[c.row].name +
         "_" + opName(c.op);
}

INSTANTIATE_TEST_SUITE_P(AllFaults, FaultMatrix, ::testing::ValuesIn(matrixCases()), caseName);

// ---- the host runs out, the peer hangs up -------------------------------------

// Statuses that name their cause: a resource that is there but cannot be
// opened or served for want of descriptors is a system error (never "not
// found", never "event not supported"), and works again once descriptors
// are free.

// Takes every descriptor this process may still open, until it goes.
// The undefined-behaviour sanitizer probes memory through a pipe, so with no
// descriptor left it reports every checked cast as invalid: those runs skip.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool descriptorsMayRunOut = false;
#else
constexpr bool descriptorsMayRunOut = true;
#endif
#define SKIP_UNLESS_DESCRIPTORS_MAY_RUN_OUT() \
  if (!descriptorsMayRunOut) GTEST_SKIP() << "the sanitizer's own checks need descriptors"

class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &before_);
    rlimit low = before_;
    low.rlim_cur = std::min<rlim_t>(before_.rlim_cur, static_cast<rlim_t>(openFdCount()) + 64);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit before_{};
  std::vector<int> held_;
};

ViStatus openIn(ViSession rm, const std::string& resource, ViSession* vi) {
  return viOpen(rm, resource.c_str(), VI_NULL, 2000, vi);
}

void openOver(FakeInstrument::Transport t) {
  SKIP_UNLESS_DESCRIPTORS_MAY_RUN_OUT();
  FakeInstrument fake(t);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  {
    DescriptorsExhausted none;
    EXPECT_EQ(hexStatus(openIn(rm, fake.resource(), &vi)), hexStatus(VI_ERROR_SYSTEM_ERROR));
  }
  EXPECT_EQ(hexStatus(openIn(rm, fake.resource(), &vi)), hexStatus(VI_SUCCESS));
  viClose(rm);
}

TEST(ResourceFaults, OutOfDescriptorsTheSerialOpenIsASystemError) { openOver(Transport::pty); }
TEST(ResourceFaults, OutOfDescriptorsTheTcpOpenIsASystemError) { openOver(Transport::tcp); }

TEST(ResourceFaults, OutOfDescriptorsVxi11ServiceRequestsAreASystemError) {
  SKIP_UNLESS_DESCRIPTORS_MAY_RUN_OUT();
  SimProcess sim({"--vxi11", "--time-scale", "0"});
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(openIn(rm, sim.resource(), &vi), VI_SUCCESS);
  {
    DescriptorsExhausted none;
    EXPECT_EQ(hexStatus(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL)),
              hexStatus(VI_ERROR_SYSTEM_ERROR));
  }
  EXPECT_EQ(hexStatus(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL)),
            hexStatus(VI_SUCCESS));
  viClose(rm);
}

// The other side of a serial line goes while a read waits: the connection
// is lost (a hung-up pseudo-terminal polls as POLLHUP|POLLERR).
TEST(ResourceFaults, ASerialPeerThatHangsUpIsALostConnection) {
  test::Pty pty = test::openRawPty();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(openIn(rm, "ASRL" + pty.slavePath + "::INSTR", &vi), VI_SUCCESS);
  test::closeFd(pty.slaveHold);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
  std::thread hangUp([&] {
    std::this_thread::sleep_for(200ms);
    test::closeFd(pty.master);
  });
  char buffer[16];
  ViUInt32 got = 0;
  ViStatus status = VI_SUCCESS;
  const auto took = timed([&] { status = viRead(vi, reinterpret_cast<ViPBuf>(buffer), 16, &got); });
  hangUp.join();
  EXPECT_EQ(hexStatus(status), hexStatus(VI_ERROR_CONN_LOST));
  EXPECT_LT(took, 2s);  // at the hang-up, not at the time-out
  viClose(rm);
}

}  // namespace
}  // namespace kelox::reliability
