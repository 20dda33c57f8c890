// The real kelox-sim process over TCP and over its pseudo-terminal.
#include <gtest/gtest.h>

#include <termios.h>

#include <memory>

#include "support/sim_process.hpp"

namespace kelox::sim::test {
namespace {

using kelox::test::peerCloses;
using kelox::test::readLines;
using kelox::test::readUntil;
using kelox::test::runToEnd;
using kelox::test::SimProcess;
using kelox::test::writeAll;

using namespace std::string_literals;

// Starts the simulator as a separate process and talks to it over sockets or a pseudo-terminal,
// covering options, signals, shared state, connection limits, faults and the scaled clock.
// SimProcess supplies the address and the connections, and talk sends lines and collects the
// replies. Fd owns one descriptor and closes it at the end of its scope, which some tests use as
// the client's disconnect. It cannot be copied, since two owners would close the same number
// twice.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The replies argument counts the lines expected back, not the lines sent, since settings answer
// nothing. "USET 12.500000", "USET?" and "*ESR?" together need 2. A reply left unread would turn
// up in the next call on the same connection.
std::string talk(int fd, std::string_view lines, int replies = 1) {
  writeAll(fd, lines);
  return readLines(fd, replies);
}

TEST(Process, HelpNamesEveryOption) {
  const auto [status, text] = runToEnd({"--help"});
  EXPECT_EQ(status, 0);
  for (const char* option :
       {"--listen", "--port", "--pty", "--max-clients", "--max-line", "--load", "--time-scale",
        "--delay", "--silent", "--garbage", "--drop-after", "--error", "--verbose", "--version",
        "--help", "--count", "--idle-timeout", "--mdns", "--prologix", "--adapter-silent",
        "--adapter-delay", "--usbtmc", "--usb-vendor", "--usb-product", "--usb-serial",
        "--no-short-packet", "--wrong-tag", "--stall", "--http", "--replay", "--replay-timing",
        "--replay-lenient"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(Process, RefusesBadOptions) {
  for (auto args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                         {"--port"},
                                                         {"--port", "65536"},
                                                         {"--time-scale", "-1"},
                                                         {"--listen", "localhost"},
                                                         {"--count", "0"},
                                                         {"--count", "257"},
                                                         {"--count", "2", "--port", "65535"},
                                                         {"--idle-timeout", "-1"},
                                                         {"--pty", "--vxi11"},
                                                         {"--prologix", "--vxi11"},
                                                         {"--prologix", "--count", "31"},
                                                         {"--adapter-delay", "5"},
                                                         {"--adapter-silent"},
                                                         {"--mdns", "--pty"},
                                                         {"--http", "0", "--pty"},
                                                         {"--http", "0", "--prologix"},
                                                         {"--http", "65536"},

                                                         {"--usbtmc", "/tmp", "--vxi11"},
                                                         {"--usbtmc", "/tmp", "--pty"},
                                                         {"--usb-vendor", "0x10000"},
                                                         {"--usb-product", "12x"},
                                                         {"--usbtmc", "/nonexistent"},
                                                         {"--replay-lenient"},
                                                         {"--replay", "/nonexistent"},
                                                         {"--replay", "/dev/null"},
                                                         {"--replay", "r.jsonl", "--prologix"},
                                                         {"--replay", "r.jsonl", "--count", "2"}}) {
    EXPECT_NE(runToEnd(args).first, 0) << args[0];
  }
}

TEST(Process, ServesLoopbackTcpAndStopsCleanlyOnSigterm) {
  // Port 0 lets the system pick a free port, so tests do not collide. The number actually chosen
  // is read back through sim.port().
  SimProcess sim({"--port", "0"});
  EXPECT_TRUE(sim.resource().starts_with("TCPIP0::127.0.0.1::") &&
              sim.resource().ends_with("::SOCKET"))
      << sim.resource();
  EXPECT_GT(sim.port(), 0);
  Fd c(sim.connect());
  ASSERT_GE(c.fd, 0);
  EXPECT_EQ(talk(c.fd, "*IDN?\n"), "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n");
  EXPECT_EQ(talk(c.fd, "USET 12.500000\r\nUSET?\n*ESR?\n", 2), "USET 12.500\n0\n");
  EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(Process, StopsCleanlyOnSigintWithClientsConnected) {
  SimProcess sim;
  Fd c(sim.connect());
  EXPECT_EQ(talk(c.fd, "*TST?\n"), "*TST 0\n");
  EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST(Process, ClientsShareTheInstrumentEachWithItsOwnInput) {
  SimProcess sim;
  Fd a(sim.connect()), b(sim.connect());
  writeAll(a.fd, "USET 7");  // a partial line waits in a's buffer only
  // Client b still sees 0.000 because a's line has no line feed yet. Once ".25" and the line feed
  // arrive, the two pieces join to 7.25 for both clients.
  EXPECT_EQ(talk(b.fd, "USET?\n"), "USET 0.000\n");
  writeAll(a.fd, ".25\n");
  EXPECT_EQ(talk(b.fd, "USET?\n"), "USET 7.250\n");
  EXPECT_EQ(talk(a.fd, "USET?\n"), "USET 7.250\n");
}

TEST(Process, SurvivesOverlongLinesNulBytesAndAbruptDisconnects) {
  SimProcess sim;
  {
    Fd gone(sim.connect());
    writeAll(gone.fd, "USET?\nUSE");  // closes with a reply unread and a line half sent
  }
  Fd c(sim.connect());
  writeAll(c.fd, std::string(100000, 'A') + "\n");
  EXPECT_EQ(talk(c.fd, "*ESR?\n"), "32\n");
  EXPECT_EQ(talk(c.fd, "ERROR?\n"), "ERROR 103\n");
  // The s suffix keeps the full length. As a plain C string this text would end at its first byte,
  // the NUL, and nothing would be sent.
  EXPECT_EQ(talk(c.fd, "\0\xff\x01 junk\n*ESR?\n"s), "32\n");
  EXPECT_EQ(talk(c.fd, "*TST?\n"), "*TST 0\n");
}

TEST(Process, CapsConnectionsAndClosesTheExtraOnesCleanly) {
  SimProcess sim({"--max-clients", "3"});
  // Fd can be neither copied nor moved, so the vector holds pointers to it.
  std::vector<std::unique_ptr<Fd>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Fd>(sim.connect()));
    // The round trip proves that the server has taken this client. A successful connect alone may
    // only mean that the connection sits in the system's backlog.
    ASSERT_EQ(talk(open.back()->fd, "*TST?\n"), "*TST 0\n");
  }
  Fd extra(sim.connect());
  // The connection itself may succeed; the refusal shows as a close by the peer rather than as a
  // reply.
  writeAll(extra.fd, "*TST?\n");
  EXPECT_TRUE(peerCloses(extra.fd));
  open.pop_back();  // a place comes free
  Fd later(sim.connect());
  EXPECT_EQ(talk(later.fd, "*TST?\n"), "*TST 0\n");
}

TEST(Process, FaultsSwitchedAtRunTime) {
  SimProcess sim;
  Fd c(sim.connect());
  EXPECT_EQ(talk(c.fd, "SIM:DELAY 50\nUSET?\nSIM:DELAY?\n", 2), "USET 0.000\nSIM:DELAY 50\n");
  EXPECT_EQ(talk(c.fd, "SIM:DELAY 0\nSIM:GARBAGE ON\nUSET?\nSIM:GARBAGE OFF\n"), "#!~GARBAGE~!#\n");
  writeAll(c.fd, "SIM:DROP 1\nUSET?\n");
  // The predicate is never satisfied, so reading goes on past the reply and can also observe the
  // close that follows it.
  const auto [got, closed] = readUntil(c.fd, [](const std::string&) { return false; });
  EXPECT_EQ(got, "USET 0.000\n");
  EXPECT_TRUE(closed);
}

TEST(Process, FaultsFromTheCommandLine) {
  SimProcess sim({"--drop-after", "0"});
  Fd c(sim.connect());
  // A count of 0 given at start closes the connection before the client has sent any line.
  EXPECT_TRUE(peerCloses(c.fd));

  SimProcess silent({"--silent", "--error", "16"});
  Fd s(silent.connect());
  // USET 1 takes the injected error while silent. The control line then ends the silence, so *ESR?
  // can answer with 16.
  EXPECT_EQ(talk(s.fd, "USET 1\nSIM:SILENT OFF\n*ESR?\n"), "16\n");
}

TEST(Process, TheClockRunsScaled) {
  SimProcess sim({"--time-scale", "1000"});
  Fd c(sim.connect());
  // The lines go out in one write because 2 simulated seconds last only 2 ms at this scale. With a
  // round trip between them the sequence could be over before it is queried.
  EXPECT_EQ(talk(c.fd, "STORE 1,5,1,2,NF\nSEQUENCE GO\nSEQUENCE?\n"), "SEQUENCE RUN,1,1,1\n");
  std::string last;
  // The loop is bounded so that a stuck clock fails the check below instead of hanging the test.
  for (int i = 0; i < 1000 && last != "SEQUENCE RDY,0,0,0\n";
       ++i) {  // 2 s simulated: a few ms here
    usleep(1000);
    last = talk(c.fd, "SEQUENCE?\n");
  }
  EXPECT_EQ(last, "SEQUENCE RDY,0,0,0\n");
}

TEST(Process, AFrozenClockMovesOnlyOnRequest) {
  SimProcess sim({"--time-scale", "0"});
  Fd c(sim.connect());
  // With scale 0 real time has no influence, so the end of the 2 s step can be tested to the
  // millisecond: still running at 1.999, ready after another 0.001.
  EXPECT_EQ(talk(c.fd, "STORE 1,5,1,2,NF\nSEQUENCE GO\nSIM:ADVANCE 1.999\nSEQUENCE?\n"),
            "SEQUENCE RUN,1,1,1\n");
  EXPECT_EQ(talk(c.fd, "SIM:ADVANCE 0.001\nSEQUENCE?\n"), "SEQUENCE RDY,0,0,0\n");
}

TEST(Process, ServesAPseudoTerminal) {
  SimProcess sim({"--pty"});
  ASSERT_TRUE(sim.resource().starts_with("ASRL/dev/pts/") && sim.resource().ends_with("::INSTR"))
      << sim.resource();
  for (int round = 0; round < 2; ++round) {  // a second client after the first has gone
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    Fd t(open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(t.fd, 0);
    termios raw{};
    tcgetattr(t.fd, &raw);
    // Raw mode turns off echo and newline translation. With echo on, the terminal would send the
    // simulator's replies back to it as if they were commands.
    cfmakeraw(&raw);
    tcsetattr(t.fd, TCSANOW, &raw);
    ASSERT_EQ(write(t.fd, "OUTPUT?\n", 8), 8);
    // The second round expects ON because the first client switched the output on before it left:
    // the state belongs to the instrument, not to the connection.
    EXPECT_EQ(readLines(t.fd), round == 0 ? "OUTPUT OFF\n" : "OUTPUT ON\n");
    ASSERT_EQ(write(t.fd, "OUTPUT ON\n", 10), 10);
  }
  EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace kelox::sim::test
