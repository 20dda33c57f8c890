// What kelox serve makes of its options and of a client's messages: the
// lines and queries in a message, the output switches, the admission list,
// the ports and names, the safety rules, and what it announces and says of
// the instruments in its identification document.
#include "serve/plan.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>

#include "errors.hpp"
#include "serve/admission.hpp"
#include "serve/announce.hpp"
#include "serve/messages.hpp"

namespace kelox::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace serve = tool::serve;

TEST(ServeMessages, LinesQueriesAndOutputSwitches) {
  EXPECT_EQ(serve::wholeLines("USET 1", false), 0u);
  EXPECT_EQ(serve::wholeLines("USET 1\nISE", false), 7u);
  EXPECT_EQ(serve::wholeLines("USET 1\nISE", true), 10u);

  const struct {
    const char* message;
    int queries;
    serve::OutputChange change;
  } cases[] = {
      {"USET 1\n", 0, serve::OutputChange::none},
      {"USET 1\n*ESR?\n", 1, serve::OutputChange::none},
      {"USET?;ISET?\nMODE?", 2, serve::OutputChange::none},  // one reply a line
      {"OUTPUT ON\n", 0, serve::OutputChange::switchedOn},
      {"  output  1 \r\n", 0, serve::OutputChange::switchedOn},
      {"OUTPUT ON\nOUTPUT OFF\n", 0, serve::OutputChange::switchedOff},
      {"OUTPUT ON\n*RST\n", 0, serve::OutputChange::switchedOff},
      {"OUTPUT 0", 0, serve::OutputChange::switchedOff},
      {"OUTPUT?\n", 1, serve::OutputChange::none},
      {"OUTPUT BOGUS\n", 0, serve::OutputChange::none},  // refused: nothing changes
      {"OUTPUTS ON\n*RST 1\n", 0, serve::OutputChange::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(serve::queriesIn(c.message), c.queries);
    EXPECT_EQ(serve::outputChangeIn(c.message), c.change);
  }
  EXPECT_EQ(serve::outputChangeIn(serve::outputOffLine()), serve::OutputChange::switchedOff);
}

sockaddr_storage addressOf(const char* text) {
  sockaddr_storage s{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
    s.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1)
        << text;
    s.ss_family = AF_INET6;
  }
  return s;
}

TEST(ServeAdmission, LoopbackAlwaysAndTheAllowedNetworksOnly) {
  const serve::AdmissionList list({serve::parseNetwork("192.168.7.9/24"),
                                   serve::parseNetwork("10.1.2.3"),
                                   serve::parseNetwork("2001:db8:1::/48")});
  const struct {
    const char* client;
    bool admitted;
  } cases[] = {
      {"127.0.0.1", true},          {"127.9.8.7", true},          {"::1", true},
      {"192.168.7.200", true},      {"192.168.8.1", false},       {"10.1.2.3", true},
      {"10.1.2.4", false},          {"::ffff:192.168.7.1", true}, {"::ffff:192.168.6.1", false},
      {"2001:db8:1:ffff::1", true}, {"2001:db8:2::1", false},     {"0.0.0.0", false},
  };
  for (const auto& c : cases) {
    const sockaddr_storage s = addressOf(c.client);
    EXPECT_EQ(list.admits(reinterpret_cast<const sockaddr*>(&s)), c.admitted) << c.client;
  }
  const sockaddr_storage anyV4 = addressOf("203.0.113.5");
  EXPECT_TRUE(serve::AdmissionList({serve::parseNetwork("0.0.0.0/0")})
                  .admits(reinterpret_cast<const sockaddr*>(&anyV4)));

  for (const char* bad : {"", "192.168.7.0/", "192.168.7.0/33", "::/129", "10.0.0.0/-1",
                          "10.0.0.0/8x", "host.example/24", "10.0.0/8"})
    EXPECT_THROW(serve::parseNetwork(bad), tool::UsageError) << bad;
  EXPECT_TRUE(serve::isLoopback("127.0.0.1"));
  EXPECT_TRUE(serve::isLoopback("::ffff:127.0.0.1"));
  EXPECT_FALSE(serve::isLoopback("0.0.0.0"));
  EXPECT_FALSE(serve::isLoopback("::"));
}

serve::ServeOptions withResources(std::vector<std::string> resources) {
  serve::ServeOptions o;
  o.resources = std::move(resources);
  return o;
}

TEST(ServePlan, PortsInOrderAndAllProtocolsWhenNoneIsNamed) {
  serve::ServeOptions o = withResources({"GPIB0::5::INSTR", "ASRL/dev/ttyUSB0::INSTR"});
  serve::ServePlan plan = serve::planServe(o, "", -1);
  EXPECT_TRUE(plan.hislip && plan.vxi11 && plan.socket);
  EXPECT_TRUE(plan.loopback);
  EXPECT_EQ(plan.hislipPort, serve::kWellKnownElseFree);
  EXPECT_THAT(plan.socketPorts, ElementsAre(0, 0));

  o.port = 6000;
  EXPECT_THAT(serve::planServe(o, "", -1).socketPorts, ElementsAre(6001, 6002));
  o.hislip = false;
  o.socket = true;
  plan = serve::planServe(o, "", -1);
  EXPECT_FALSE(plan.hislip || plan.vxi11);
  EXPECT_THAT(plan.socketPorts, ElementsAre(6000, 6001));
  o.port = 0;
  EXPECT_THAT(serve::planServe(o, "", -1).socketPorts, ElementsAre(0, 0));

  // The common resource when serve has none of its own.
  EXPECT_THAT(
      serve::planServe(serve::ServeOptions{}, "TCPIP0::127.0.0.1::5025::SOCKET", 500).resources,
      ElementsAre("TCPIP0::127.0.0.1::5025::SOCKET"));
}

TEST(ServePlan, RefusesWhatCannotBeServedSafely) {
  const auto refusal = [](serve::ServeOptions o) -> std::string {
    try {
      serve::planServe(o, "", -1);
    } catch (const tool::UsageError& e) {
      return e.what();
    }
    return "accepted";
  };
  serve::ServeOptions o = withResources({"GPIB0::5::INSTR", "gpib0::5::instr"});
  EXPECT_THAT(refusal(o), HasSubstr("given twice"));
  o = withResources({"GPIB0::5::INSTR"});
  o.listen = "0.0.0.0";
  EXPECT_THAT(refusal(o), HasSubstr("--allow ADDR/PREFIX"));
  o.allow = {"192.168.7.0/24"};
  EXPECT_EQ(refusal(o), "accepted");
  o.listen = "bench.example";
  EXPECT_THAT(refusal(o), HasSubstr("not a numeric"));
  o = withResources({"GPIB0::5::INSTR", "GPIB0::6::INSTR"});
  o.socket = true;
  o.port = 65535;
  EXPECT_THAT(refusal(o), HasSubstr("65535"));
  o.port = 65533;  // HiSLIP 65533, the raw sockets 65534 and 65535
  EXPECT_EQ(refusal(o), "accepted");

  // HiSLIP's secure connection: what cannot work is refused.
  const struct {
    const char* what;
    std::function<void(serve::ServeOptions&)> set;
    const char* refusal;
  } secure[] = {
      {"encryption required, nobody to authenticate", [](auto& o) { o.requireEncryption = true; },
       "--users FILE or --anonymous"},
      {"TLS without HiSLIP", [](auto& o) { o.tls = o.vxi11 = true; }, "serve --hislip"},
      {"users without TLS", [](auto& o) { o.usersFile = "users"; }, "need --tls"},
      {"a certificate without its key",
       [](auto& o) {
         o.tls = true;
         o.certFile = "cert.pem";
       },
       "go together"},
      {"required, with a users file",
       [](auto& o) {
         o.requireEncryption = true;
         o.usersFile = "users";
       },
       "accepted"},
  };
  for (const auto& c : secure) {
    SCOPED_TRACE(c.what);
    o = withResources({"GPIB0::5::INSTR"});
    c.set(o);
    EXPECT_THAT(refusal(o), HasSubstr(c.refusal));
  }
}

TEST(ServePlan, OffLoopbackTheWarningsNameWhoIsAdmittedAndWhatHasNoAuthentication) {
  serve::ServeOptions o = withResources({"GPIB0::5::INSTR"});
  EXPECT_TRUE(serve::safetyWarnings(serve::planServe(o, "", -1)).empty());
  o.allow = {"10.0.0.0/8"};
  EXPECT_THAT(serve::safetyWarnings(serve::planServe(o, "", -1)),
              ElementsAre(HasSubstr("no effect on loopback")));
  o.listen = "0.0.0.0";
  o.vxi11 = o.socket = true;
  EXPECT_THAT(
      serve::safetyWarnings(serve::planServe(o, "", -1)),
      ElementsAre(
          "listening on 0.0.0.0: clients from 10.0.0.0/8 (and this machine) may use the "
          "instruments",
          "VXI-11, the raw socket have no authentication: any client admitted may change the "
          "settings and switch the output"));
  // HiSLIP with encryption required authenticates its clients; without, it does not.
  o.vxi11 = o.socket = false;
  o.hislip = true;
  EXPECT_THAT(serve::safetyWarnings(serve::planServe(o, "", -1)),
              ElementsAre(HasSubstr("listening on"), HasSubstr("HiSLIP has no authentication")));
  o.requireEncryption = true;
  o.usersFile = "users";
  EXPECT_THAT(serve::safetyWarnings(serve::planServe(o, "", -1)),
              ElementsAre(HasSubstr("listening on")));
}

TEST(ServePlan, NamesOneALineAsTheSimulatorPrintsItsOwn) {
  serve::ServeOptions o = withResources({"GPIB0::5::INSTR", "GPIB0::6::INSTR"});
  serve::ServePlan plan = serve::planServe(o, "", -1);
  EXPECT_THAT(serve::servedNames(plan, {4880, 111, {5025, 5026}}),
              ElementsAre("TCPIP0::127.0.0.1::hislip0::INSTR", "TCPIP0::127.0.0.1::hislip1::INSTR",
                          "TCPIP0::127.0.0.1::inst0::INSTR", "TCPIP0::127.0.0.1::inst1::INSTR",
                          "TCPIP0::127.0.0.1::5025::SOCKET", "TCPIP0::127.0.0.1::5026::SOCKET"));
  o.listen = "::";
  o.allow = {"::/0"};
  o.hislip = o.vxi11 = true;
  plan = serve::planServe(o, "", -1);
  EXPECT_THAT(serve::servedNames(plan, {40125, 40123, {}}),
              ElementsAre("TCPIP0::[::1]::hislip0,40125::INSTR",
                          "TCPIP0::[::1]::hislip1,40125::INSTR", "TCPIP0::[::1]::inst0::INSTR",
                          "TCPIP0::[::1]::inst1::INSTR", "KELOX_VXI11_PORTMAPPER_PORT=40123"));
}

// The web pages: on --http's port, else with --mdns (which announces them)
// on a free one. Announced as LXI and HTTP services with the first
// instrument's identity; the document is the first instrument's, the others
// are its subinstruments, and the port mapper's note is no name.
TEST(ServeDiscovery, WebPagesAnnouncedAndDescribingEveryInstrument) {
  serve::ServeOptions o = withResources({"GPIB0::5::INSTR", "ASRL/dev/ttyUSB0::INSTR"});
  EXPECT_EQ(serve::planServe(o, "", -1).httpPort, -1);
  o.mdns = true;
  EXPECT_EQ(serve::planServe(o, "", -1).httpPort, 0);
  o.httpPort = 8080;
  const serve::ServePlan plan = serve::planServe(o, "", -1);
  EXPECT_EQ(plan.httpPort, 8080);

  const std::vector<server::Identity> ids = {{"ACME", "PSU-1", "S1", "1.0"},
                                             {"R&D", "LOAD", "S2", "2.0"}};
  serve::BoundPorts ports{4880, 40123, {5025, 5026}, 8080, ""};
  std::vector<std::string> rows;
  for (const auto& r : serve::announcements(plan, ports, ids, "kelox serve 7")) {
    std::string text = r.type + " " + std::to_string(r.port) + " " + r.instance + ":";
    for (const std::string& t : r.txt) text += " " + t;
    rows.push_back(text);
  }
  const std::string first =
      "(kelox serve 7 instrument 0): txtvers=1 Manufacturer=ACME Model=PSU-1 SerialNumber=S1 "
      "FirmwareVersion=1.0";
  EXPECT_THAT(rows, ElementsAre("_hislip._tcp.local 4880 PSU-1 S1 " + first,
                                "_vxi-11._tcp.local 40123 PSU-1 S1 " + first,
                                "_scpi-raw._tcp.local 5025 PSU-1 S1 " + first,
                                "_scpi-raw._tcp.local 5026 LOAD S2 (kelox serve 7 instrument 1): "
                                "txtvers=1 Manufacturer=R&D Model=LOAD SerialNumber=S2 "
                                "FirmwareVersion=2.0",
                                "_lxi._tcp.local 8080 PSU-1 S1 " + first,
                                "_http._tcp.local 8080 PSU-1 S1 " + first + " path=/"));

  const server::lxi::Description d = serve::description(plan, ports, ids, "kelox-serve-7.local");
  EXPECT_EQ(d.identity.serialNumber, "S1");
  EXPECT_EQ(d.identificationUrl, "http://127.0.0.1:8080/lxi/identification");
  EXPECT_EQ(d.resourceNames.size(), 6u);  // hislip, inst and a socket each; not the note
  EXPECT_EQ(d.resourceNames.back(), "TCPIP0::127.0.0.1::5026::SOCKET");
  ASSERT_EQ(d.subinstruments.size(), 2u);
  EXPECT_FALSE(d.subinstruments[0].identity);  // the document's own
  const server::lxi::Subinstrument& second = d.subinstruments[1];
  EXPECT_EQ(second.name, "instrument 1");
  EXPECT_EQ(second.identity->manufacturer, "R&D");
  EXPECT_THAT(second.hislipSubaddresses, ElementsAre("hislip1"));
  EXPECT_THAT(second.vxi11Devices, ElementsAre("inst1"));
  EXPECT_THAT(second.socketPorts, ElementsAre(5026));
}

}  // namespace
}  // namespace kelox::test
