// A rack: `kelox-sim --count N` serves N independent supplies, each on its
// own port or pseudo-terminal, and a Supply serialises front ends on
// several threads.
#include "core/rack.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "support/sim_process.hpp"

namespace kelox::sim::test {
namespace {

using kelox::test::RawClient;
using kelox::test::SimProcess;

std::uint16_t portOf(const std::string& resource) {
  const auto end = resource.rfind("::SOCKET");
  const auto start = resource.rfind("::", end - 1);
  return static_cast<std::uint16_t>(std::stoi(resource.substr(start + 2, end - start - 2)));
}

std::string ask(RawClient& c, const std::string& line) {
  c.send(line + "\n");
  return c.readLine();
}

TEST(Rack, ListsEveryResourceAndKeepsTheSuppliesApart) {
  SimProcess sim({"--count", "3"});
  ASSERT_EQ(sim.resources().size(), 3u);
  std::set<std::uint16_t> ports;
  std::vector<RawClient> clients;
  for (const std::string& r : sim.resources()) {
    EXPECT_TRUE(r.starts_with("TCPIP0::127.0.0.1::") && r.ends_with("::SOCKET")) << r;
    ports.insert(portOf(r));
    clients.push_back(RawClient::tcp(portOf(r)));
  }
  EXPECT_EQ(ports.size(), 3u);
  // Settings, faults and clocks are each supply's own.
  clients[0].send("USET 1.5\nSIM:GARBAGE ON\nSIM:ADVANCE 7\n");
  clients[1].send("USET 2.5\n");
  EXPECT_EQ(ask(clients[0], "USET?"), "#!~GARBAGE~!#\n");
  EXPECT_EQ(ask(clients[1], "USET?"), "USET 2.500\n");
  EXPECT_EQ(ask(clients[2], "USET?"), "USET 0.000\n");
  EXPECT_EQ(ask(clients[1], "SIM:TIME?").substr(0, 11), "SIM:TIME 0.");
  EXPECT_EQ(ask(clients[0], "SIM:TIME?").substr(0, 11), "SIM:TIME 7.");
}

TEST(Rack, ServesOnePseudoTerminalPerSupply) {
  SimProcess sim({"--count", "2", "--pty"});
  ASSERT_EQ(sim.resources().size(), 2u);
  std::vector<RawClient> terminals;
  for (const std::string& r : sim.resources()) {
    ASSERT_TRUE(r.starts_with("ASRL/dev/pts/") && r.ends_with("::INSTR")) << r;
    const std::string path = r.substr(4, r.size() - 4 - 7);
    terminals.push_back(RawClient::tty(path));
  }
  ASSERT_NE(sim.resources()[0], sim.resources()[1]);
  terminals[0].send("OUTPUT ON\n");
  EXPECT_EQ(ask(terminals[0], "OUTPUT?"), "OUTPUT ON\n");
  EXPECT_EQ(ask(terminals[1], "OUTPUT?"), "OUTPUT OFF\n");
}

// Two front ends on two threads serve one supply through its leases; under
// the thread sanitizer this shows they never touch the model at once.
TEST(Rack, LeasesSerialiseFrontEndsOnOneSupply) {
  Rack rack(2, Faults{}, 10.0, 1000.0);
  auto frontEnd = [&rack](double volts) {
    std::string last;
    for (int i = 0; i < 2000; ++i) {
      Supply::Lease held = rack[0].lease();
      Client client(*held);
      client.handleLine("USET " + std::to_string(volts));
      last = client.reply("USET?");
    }
    return last;
  };
  std::string a, b;
  std::thread t([&] { a = frontEnd(1.0); });
  b = frontEnd(2.0);
  t.join();
  // Each saw its own line's effect: nobody came between the set and the query.
  EXPECT_EQ(a, "USET 1.000\n");
  EXPECT_EQ(b, "USET 2.000\n");
  const Supply::Lease other = rack[1].lease();
  EXPECT_EQ(Client(*other).reply("USET?"), "USET 0.000\n");
  EXPECT_GT(other->instrument.now(), 0.0);  // a lease brings the scaled clock up to now
}

}  // namespace
}  // namespace kelox::sim::test
