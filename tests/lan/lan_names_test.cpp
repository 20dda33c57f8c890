#include <gtest/gtest.h>

#include "transport/lan_discovery/lan_discovery.hpp"

namespace kelox::test {
namespace {

using visa::LanAnnouncement;
using visa::LanService;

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
  };
  for (const auto& c : cases) EXPECT_EQ(visa::announcedResources(c.found), c.names);
}

}  // namespace
}  // namespace kelox::test
