// The gateway's device through its sessions, as the protocol servers use it:
// against the scripted fake instrument (exact lines, delayed replies),
// the simulator over SOCKET, HiSLIP and VXI-11 (service requests, a killed
// instrument) and the fake VXI-11 device (the operations forwarded).
#include "serve/visa_device.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "rpc/rpc_codec.hpp"
#include "serve/messages.hpp"
#include "support/fake_instrument.hpp"
#include "support/fake_vxi11.hpp"
#include "support/sim_process.hpp"
#include "tools/serve/test_loop.hpp"

namespace kelox::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tool::serve::VisaDevice;
using tool::serve::VisaDeviceOptions;

// The device's log, kept for the test to look at.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::string all() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }
};

VisaDeviceOptions optionsFor(const std::string& resource, Log& log, int timeoutMs = 1000) {
  VisaDeviceOptions o;
  o.resource = resource;
  o.timeoutMs = timeoutMs;
  o.log = log.sink();
  return o;
}

// The fake answers *IDN? (read when the device opens) and queries of its
// own: A? at once, B? and C? after a while, SLOW? later still.
struct FakeUpstream {
  FakeInstrument fake;
  FakeUpstream() {
    fake.on("*IDN?", "MAKER,MODEL 1,SN42,FW 7\n");
    fake.on("A?", "reply to A\n");
    fake.on("B?", Response{"reply to B\n", 30ms});
    fake.on("C?", Response{"reply to C\n", 100ms});
    fake.on("SLOW?", Response{"slow reply\n", 400ms});
  }
  // The lines clients sent, without the device's own *IDN? at open.
  std::vector<std::string> clientLines() {
    std::vector<std::string> lines = fake.lines();
    lines.erase(std::remove(lines.begin(), lines.end(), "*IDN?"), lines.end());
    return lines;
  }
};

TEST(VisaDevice, ReadsTheIdentityAtOpenAndRefusesAnInstrumentThatIsNotThere) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  const server::Identity id = device.identity();
  EXPECT_EQ(id.manufacturer, "MAKER");
  EXPECT_EQ(id.model, "MODEL 1");
  EXPECT_EQ(id.serialNumber, "SN42");
  EXPECT_EQ(id.firmwareRevision, "FW 7");

  // A port of ours that is bound and does not listen: the connection is refused.
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string nobody =
      "TCPIP0::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
  try {
    VisaDevice absent(optionsFor(nobody, log));
    ADD_FAILURE() << "opened a port nobody listens on";
  } catch (const tool::serve::OpenError& e) {
    EXPECT_EQ(e.status, VI_ERROR_RSRC_NFOUND);
    EXPECT_THAT(e.what(), HasSubstr(nobody));
  }
  close(bound);
}

// Each client asks its own question again and again while the others do;
// the slow replies make a crossing certain if the exchanges were not whole.
TEST(VisaDevice, InterleavedSessionsNeverSeeEachOthersReplies) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  TestLoop loop;
  const std::pair<const char*, const char*> asks[] = {
      {"A?\n", "reply to A\n"}, {"B?\n", "reply to B\n"}, {"C?\n", "reply to C\n"}};
  std::vector<std::thread> threads;
  std::atomic<int> crossed{0}, answered{0};
  for (const auto& [line, reply] : asks) {
    threads.emplace_back([&, line = line, reply = reply] {
      Client client(loop, device);
      for (int i = 0; i < 15; ++i) {
        const std::string got = client.query(line);
        if (got == reply) {
          ++answered;
        } else {
          ++crossed;
          ADD_FAILURE() << line << " got " << got;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 45);
  EXPECT_EQ(crossed.load(), 0);
}

TEST(VisaDevice, PiecesOfALineGoAsOneAndTwoQueriesGetTwoReplies) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  TestLoop loop;
  Client client(loop, device);
  // A line in pieces is sent once whole; over SOCKET an END ends it with a line feed.
  EXPECT_EQ(client.write("B", false), Outcome::ok);
  EXPECT_EQ(client.write("?\nA", false), Outcome::ok);
  EXPECT_EQ(client.write("?", true), Outcome::ok);
  EXPECT_EQ(client.read(4096, '\n').bytes, "reply to B\n");
  EXPECT_EQ(client.read(4096, '\n').bytes, "reply to A\n");
  // Two queries in one message: both replies are the client's, each ending a message.
  EXPECT_EQ(client.write("SLOW?\nA?\n"), Outcome::ok);
  const ReadResult first = client.read();
  EXPECT_EQ(first.bytes, "slow reply\n");
  EXPECT_TRUE(first.end);
  // Reads take a reply a piece at a time, up to the count and to the termination character.
  ReadResult piece = client.read(5);
  EXPECT_EQ(piece.bytes, "reply");
  EXPECT_FALSE(piece.end);
  piece = client.read(100, 'o');
  EXPECT_EQ(piece.bytes, " to");
  EXPECT_TRUE(piece.termChar);
  piece = client.read();
  EXPECT_EQ(piece.bytes, " A\n");
  EXPECT_TRUE(piece.end);
  EXPECT_THAT(up.clientLines(), ElementsAre("B?", "A?", "SLOW?", "A?"));
}

TEST(VisaDevice, AWaitingClientIsBoundedByItsOwnDeadlineAndNeverReachesTheInstrument) {
  FakeUpstream up;
  up.fake.on("HOLD?", Response{"held\n", 1500ms});
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log, 3000));  // a reply may take 3 s
  TestLoop loop;
  Client holder(loop, device), waiter(loop, device);
  const auto held = holder.startRead(4096, -1, 3s);
  ASSERT_EQ(holder.write("HOLD?\n"), Outcome::ok);  // the upstream is held for its reply
  EXPECT_EQ(waiter.write("A?\n", true, 100ms), Outcome::timedOut);
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "the waiter waited for the holder";
  EXPECT_EQ(Client::wait(held).bytes, "held\n");
  // A read with nothing coming ends at its deadline.
  EXPECT_EQ(waiter.read(4096, -1, 100ms).outcome, Outcome::timedOut);
  // The refused request never reached the instrument; the next one does.
  EXPECT_EQ(waiter.query("A?\n"), "reply to A\n");
  EXPECT_THAT(up.clientLines(), ElementsAre("HOLD?", "A?"));
}

// An instrument that answers without end holds the upstream no longer than
// its time-out, and what it sends is cut at the session's cap.
TEST(VisaDevice, AnEndlessReplyEndsWithTheUpstreamTimeOut) {
  FakeUpstream up;
  Response flood{std::string(65536, 'x')};
  flood.endless = true;
  up.fake.on("FLOOD?", flood);
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log, 300));
  TestLoop loop;
  Client flooded(loop, device), next(loop, device);
  ASSERT_EQ(flooded.write("FLOOD?\n"), Outcome::ok);
  EXPECT_EQ(next.write("A?\n", true, 1300ms), Outcome::ok)
      << "the flood held the upstream past its time-out";
  EXPECT_EQ(flooded.read(tool::serve::kMaxKeptReply + 1, -1, 100ms).bytes.size(),
            tool::serve::kMaxKeptReply);
  EXPECT_THAT(log.all(), HasSubstr("replies are cut"));
}

TEST(VisaDevice, AClientGoneMidExchangeLeavesTheInstrumentToTheOthers) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  TestLoop loop;
  Client other(loop, device);
  {
    Client gone(loop, device);
    ASSERT_EQ(gone.write("SLOW?\n"), Outcome::ok);
    gone.close(true);
  }
  // Its reply is read and dropped: it never answers the next client.
  EXPECT_EQ(other.query("A?\n"), "reply to A\n");
  EXPECT_EQ(other.read(4096, -1, 200ms).outcome, Outcome::timedOut);
  EXPECT_THAT(up.clientLines(), ElementsAre("SLOW?", "A?"));
}

TEST(VisaDevice, ClearAndCancelEndTheSessionsOwnRequestsOnly) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  TestLoop loop;
  Client a(loop, device), b(loop, device);
  // A clear drops the session's reply still on its way and ends its read.
  const auto waiting = a.startRead(4096, -1, 3s);
  ASSERT_EQ(a.write("SLOW?\n"), Outcome::ok);
  const auto bWritten = b.startWrite("B?\n");  // waits for the slow exchange
  const auto cleared = a.startClear();
  EXPECT_EQ(Client::wait(waiting).outcome, Outcome::cleared);
  EXPECT_EQ(Client::wait(cleared), Outcome::ok);
  EXPECT_EQ(Client::wait(bWritten), Outcome::ok);
  EXPECT_EQ(b.read().bytes, "reply to B\n");
  EXPECT_EQ(a.read(4096, -1, 600ms).outcome, Outcome::timedOut)
      << "the slow reply came after the clear";
  // Cancel ends the read under way.
  const auto cancelled = a.startRead(4096, -1, 3s);
  a.cancel();
  EXPECT_EQ(Client::wait(cancelled).outcome, Outcome::cancelled);
  EXPECT_EQ(a.query("A?\n"), "reply to A\n");
}

// Over SOCKET the instrument has no status byte: a session reads the
// gateway's own, message available while a reply waits for it.
TEST(VisaDevice, StatusByteWithoutOneUpstreamShowsTheSessionsOwnReplies) {
  FakeUpstream up;
  Log log;
  VisaDevice device(optionsFor(up.fake.resource(), log));
  TestLoop loop;
  Client asker(loop, device), other(loop, device);
  ASSERT_EQ(asker.write("A?\n"), Outcome::ok);
  EXPECT_EQ(asker.statusByte(), std::make_pair(Outcome::ok, std::uint8_t{0x10}));
  EXPECT_EQ(other.statusByte(), std::make_pair(Outcome::ok, std::uint8_t{0}));
  EXPECT_EQ(asker.read().bytes, "reply to A\n");
  EXPECT_EQ(asker.statusByte(), std::make_pair(Outcome::ok, std::uint8_t{0}));
  EXPECT_EQ(asker.trigger(), Outcome::unsupported);
  EXPECT_EQ(asker.remoteLocal(1), Outcome::unsupported);
}

// Over VXI-11 each operation is the device's own call.
TEST(VisaDevice, ClearTriggerRemoteLocalAndStatusByteReachTheInstrument) {
  FakeVxi11 fake;
  setenv("KELOX_VXI11_PORTMAPPER_PORT", std::to_string(fake.port()).c_str(), 1);
  Log log;
  VisaDevice device(optionsFor(fake.resource(), log));
  TestLoop loop;
  Client client(loop, device);
  fake.plan(rpc::deviceReadStb, {.data = "\x51"});  // RQS, message available and bit 0
  EXPECT_EQ(client.statusByte(), std::make_pair(Outcome::ok, std::uint8_t{0x41}))
      << "message available is the session's own: none waits for it";
  EXPECT_EQ(client.clear(), Outcome::ok);
  EXPECT_EQ(client.trigger(), Outcome::ok);
  EXPECT_EQ(client.remoteLocal(1), Outcome::ok);
  EXPECT_EQ(client.remoteLocal(6), Outcome::ok);
  EXPECT_EQ(client.remoteLocal(7), Outcome::ioError);
  for (const std::uint32_t proc : {rpc::deviceReadStb, rpc::deviceClear, rpc::deviceTrigger,
                                   rpc::deviceRemote, rpc::deviceLocal})
    EXPECT_EQ(fake.calls(proc).size(), 1u) << "procedure " << proc;
}

TEST(VisaDevice, AKilledInstrumentEndsRequestsWithLostAndIsReopenedWhenBack) {
  auto sim = std::make_unique<SimProcess>();
  const std::string port = std::to_string(sim->port());
  Log log;
  VisaDevice device(optionsFor(sim->resource(), log));
  TestLoop loop;
  Client client(loop, device);
  ASSERT_EQ(client.query("SIM:LOAD?\n"), "SIM:LOAD 10.000\n");

  sim.reset();  // stopped
  const auto read = client.startRead(4096, -1, 5s);
  const Outcome written = client.write("SIM:LOAD?\n");
  EXPECT_EQ(written == Outcome::ok ? Client::wait(read).outcome : written, Outcome::lost);
  EXPECT_EQ(client.write("SIM:LOAD?\n"), Outcome::lost) << "requests end at once while it is gone";
  EXPECT_EQ(client.read().outcome, Outcome::lost);

  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--port", port});
  std::string reply;
  for (const auto until = Clock::now() + 10s;
       reply != "SIM:LOAD 10.000\n" && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    reply = client.query("SIM:LOAD?\n");
  }
  EXPECT_EQ(reply, "SIM:LOAD 10.000\n");
  EXPECT_THAT(log.all(), HasSubstr("upstream " + device.resource() + " lost (VI_ERROR_CONN_LOST)"));
  EXPECT_THAT(log.all(), HasSubstr("upstream " + device.resource() + " back after"));
}

// A serial line has no END: a message that ends without a line feed gets
// one, and replies end at theirs.
TEST(VisaDevice, OnASerialLineAMessageEndedWithoutALineFeedIsStillALine) {
  SimProcess sim({"--pty"});
  Log log;
  VisaDevice device(optionsFor(sim.resource(), log));
  TestLoop loop;
  Client a(loop, device), b(loop, device);
  const auto aRead = a.startRead();
  const auto bRead = b.startRead();
  ASSERT_EQ(a.write("SIM:LOAD?"), Outcome::ok);
  ASSERT_EQ(b.write("SIM:DELAY?\n"), Outcome::ok);
  EXPECT_EQ(Client::wait(aRead).bytes, "SIM:LOAD 10.000\n");
  EXPECT_EQ(Client::wait(bRead).bytes, "SIM:DELAY 0\n");
}

// SIM:SRQ from one session: every session hears of it once, and each one's
// status-byte read gets the byte, once.
class ServiceRequests : public ::testing::TestWithParam<const char*> {};

TEST_P(ServiceRequests, ReachEverySessionAndEachStatusReadGetsTheByte) {
  SimProcess sim({GetParam()});
  Log log;
  VisaDevice device(optionsFor(sim.resource(), log));
  TestLoop loop;
  Client a(loop, device), b(loop, device), c(loop, device);
  ASSERT_EQ(a.write("SIM:SRQ\n"), Outcome::ok);
  for (Client* client : {&a, &b, &c}) {
    const auto heard = client->serviceRequests(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0] & 0x40, 0x40);
  }
  for (Client* client : {&a, &b, &c}) {
    const auto [outcome, byte] = client->statusByte();
    EXPECT_EQ(outcome, Outcome::ok);
    EXPECT_EQ(byte & 0x40, 0x40);
    EXPECT_EQ(client->statusByte().second & 0x40, 0) << "a request is seen once";
  }
  EXPECT_EQ(a.serviceRequests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Upstreams, ServiceRequests, ::testing::Values("--hislip", "--vxi11"),
                         [](const auto& info) { return std::string(info.param + 2); });

// --off-when-abandoned: what reaches the instrument when the session that
// switched the output on goes.
TEST(VisaDevice, OutputSwitchedOffOnlyWhenItsOwnerIsAbandoned) {
  const std::string off =
      tool::serve::outputOffLine().substr(0, tool::serve::outputOffLine().size() - 1);
  const struct {
    const char* what;
    bool option;
    bool abandoned;
    const char* ownerSends;
    const char* otherSends;  // after the owner
    bool switchedOff;
  } cases[] = {
      {"abandoned owner", true, true, "OUTPUT ON\n", nullptr, true},
      {"abandoned owner, lower case, 1", true, true, "output 1\n", nullptr, true},
      {"owner closed properly", true, false, "OUTPUT ON\n", nullptr, false},
      {"option off", false, true, "OUTPUT ON\n", nullptr, false},
      {"switched off by another since", true, true, "OUTPUT ON\n", "OUTPUT OFF\n", false},
      {"reset by the owner since", true, true, "OUTPUT ON\n*RST\n", nullptr, false},
      {"never switched on", true, true, "USET 1\n", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUpstream up;
    Log log;
    VisaDeviceOptions options = optionsFor(up.fake.resource(), log);
    options.offWhenAbandoned = c.option;
    VisaDevice device(std::move(options));
    TestLoop loop;
    Client owner(loop, device), other(loop, device);
    ASSERT_EQ(owner.write(c.ownerSends), Outcome::ok);
    if (c.otherSends) {
      ASSERT_EQ(other.write(c.otherSends), Outcome::ok);
    }
    owner.close(c.abandoned);
    EXPECT_EQ(other.query("A?\n"), "reply to A\n");  // after the switch-off, if any
    const std::vector<std::string> lines = up.clientLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), off),
              c.switchedOff ? 1 : (c.otherSends ? 1 : 0));
    if (c.switchedOff) {
      EXPECT_EQ(lines[lines.size() - 2], off);
      EXPECT_THAT(log.all(), HasSubstr("went without closing it: switching the output off"));
    }
  }
}

}  // namespace
}  // namespace kelox::test
