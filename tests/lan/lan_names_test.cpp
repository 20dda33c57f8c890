#include <gtest/gtest.h>

#include "transport/lan_discovery/lan_discovery.hpp"

namespace kelox::test {
namespace {

using visa::FoundResource;
using visa::LanAnnouncement;
using visa::LanService;

std::vector<std::string> names(const std::vector<FoundResource>& found) {
  std::vector<std::string> out;
  for (const FoundResource& f : found) out.push_back(f.name);
  return out;
}

TEST(LanNames, EachServiceGivesTheNameAUserOpens) {
  const struct {
    std::vector<LanAnnouncement> found;
    std::vector<std::string> names;
  } cases[] = {
      {{{LanService::hislip, "10.0.0.5", 4880}}, {"TCPIP0::10.0.0.5::hislip0::INSTR"}},
      {{{LanService::hislip, "10.0.0.5", 4881}}, {"TCPIP0::10.0.0.5::hislip0,4881::INSTR"}},
      {{{LanService::scpiRaw, "10.0.0.5", 5025}}, {"TCPIP0::10.0.0.5::5025::SOCKET"}},
      {{{LanService::scpiRaw, "10.0.0.5", 0}}, {}},
      {{{LanService::vxi11, "10.0.0.5", 111}}, {"TCPIP0::10.0.0.5::inst0::INSTR"}},
      // A web page only: the instrument is there, VXI-11 the way to it.
      {{{LanService::lxi, "10.0.0.6", 80}}, {"TCPIP0::10.0.0.6::inst0::INSTR"}},
      // With a real service beside it the web page adds nothing.
      {{{LanService::lxi, "10.0.0.5", 80}, {LanService::scpiRaw, "10.0.0.5", 5025}},
       {"TCPIP0::10.0.0.5::5025::SOCKET"}},
      // A plain web server (a printer) names nothing.
      {{{LanService::http, "10.0.0.7", 80}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(visa::announcedResources(c.found)), c.names);
}

LanAnnouncement announced(LanService service, std::uint16_t port, std::string instance,
                          std::string hostname = "psu-7.local", std::string host = "10.0.0.5") {
  LanAnnouncement a{service, host, port};
  a.instance = std::move(instance);
  a.hostname = std::move(hostname);
  return a;
}

TEST(LanNames, OneHostsServicesAreOneInstrumentWithItsIdentity) {
  LanAnnouncement raw = announced(LanService::scpiRaw, 5025, "PSU 60-180 SN42");
  raw.manufacturer = "ACME";
  raw.model = "PSU 60-180";
  // Another service's TXT fills what this one lacks; labels may differ.
  LanAnnouncement hislip = announced(LanService::hislip, 4880, "PSU 60-180 SN42 (HiSLIP)");
  hislip.serialNumber = "SN42";
  hislip.firmwareVersion = "1.00";
  hislip.model = "ignored: the first one wins";
  const std::vector<FoundResource> found =
      visa::announcedResources({raw, hislip, announced(LanService::http, 8080, "web"),
                                announced(LanService::lxi, 80, "lxi")});
  ASSERT_EQ(names(found), (std::vector<std::string>{"TCPIP0::10.0.0.5::5025::SOCKET",
                                                    "TCPIP0::10.0.0.5::hislip0::INSTR"}));
  for (const FoundResource& f : found) {
    EXPECT_EQ(f.details.instrument, "psu-7.local");
    EXPECT_EQ(f.details.hostname, "psu-7.local");
    EXPECT_EQ(f.details.address, "10.0.0.5");
    EXPECT_EQ(f.details.webPort, 80);  // _lxi._tcp before _http._tcp
    EXPECT_EQ(f.details.manufacturer, "ACME");
    EXPECT_EQ(f.details.model, "PSU 60-180");
    EXPECT_EQ(f.details.serialNumber, "SN42");
    EXPECT_EQ(f.details.firmwareRevision, "1.00");
  }
}

TEST(LanNames, AHostWithOneServiceTwiceHoldsAnInstrumentPerLabel) {
  // A rack behind one address: supplies 0 and 1, a web page for the host.
  LanAnnouncement second = announced(LanService::scpiRaw, 5026, "rack supply 1");
  second.serialNumber = "SN2";
  const std::vector<FoundResource> found =
      visa::announcedResources({announced(LanService::scpiRaw, 5025, "rack supply 0"), second,
                                announced(LanService::vxi11, 111, "rack supply 0"),
                                announced(LanService::http, 8080, "rack")});
  ASSERT_EQ(names(found), (std::vector<std::string>{"TCPIP0::10.0.0.5::5025::SOCKET",
                                                    "TCPIP0::10.0.0.5::5026::SOCKET",
                                                    "TCPIP0::10.0.0.5::inst0::INSTR"}));
  EXPECT_EQ(found[0].details.instrument, "psu-7.local/rack supply 0");
  EXPECT_EQ(found[1].details.instrument, "psu-7.local/rack supply 1");
  EXPECT_EQ(found[2].details.instrument, "psu-7.local/rack supply 0");
  EXPECT_EQ(found[1].details.serialNumber, "SN2");
  EXPECT_EQ(found[0].details.serialNumber, "");
  EXPECT_EQ(found[1].details.webPort, 8080);  // the host's page, for each of them
}

TEST(LanNames, BroadcastNamesTakeTheAnnouncementsDetails) {
  LanAnnouncement raw = announced(LanService::scpiRaw, 5025, "psu");
  raw.model = "PSU 60-180";
  const std::vector<FoundResource> joined =
      visa::joinFindings({"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.9::inst0::INSTR",
                          "TCPIP0::10.0.0.9::inst0::INSTR"},
                         visa::announcedResources({raw, announced(LanService::vxi11, 111, "psu")}));
  // Each name once, the broadcast's first.
  ASSERT_EQ(names(joined), (std::vector<std::string>{"TCPIP0::10.0.0.5::inst0::INSTR",
                                                     "TCPIP0::10.0.0.9::inst0::INSTR",
                                                     "TCPIP0::10.0.0.5::5025::SOCKET"}));
  EXPECT_EQ(joined[0].details.instrument, "psu-7.local");
  EXPECT_EQ(joined[0].details.model, "PSU 60-180");
  // Only answered the broadcast: its address is all that is known.
  EXPECT_EQ(joined[1].details.instrument, "10.0.0.9");
  EXPECT_EQ(joined[1].details.address, "10.0.0.9");
  EXPECT_EQ(joined[1].details.model, "");

  // Announced at that address but by another name (VXI-11 not announced):
  // the one instrument there.
  const std::vector<FoundResource> other =
      visa::joinFindings({"TCPIP0::10.0.0.5::inst0::INSTR"}, visa::announcedResources({raw}));
  EXPECT_EQ(other[0].details.instrument, "psu-7.local");
}

}  // namespace
}  // namespace kelox::test
