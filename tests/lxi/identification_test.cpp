// The LXI identification document: exact text for a plain instrument, and
// every shape of it (both address families, a rack's subinstruments, hostile
// text) valid against the published 2.0 schema, checked by xmllint
// (libxml2-utils) with the schema file kept beside this test.
#include "server/lxi/identification.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kelox::test {
namespace {

using server::Identity;
using server::lxi::Description;

Description plainSupply() {
  Description d;
  d.identity = {"ACME", "PSU 60-180", "SN0042", "1.00"};
  d.identificationUrl = server::lxi::identificationUrl("10.0.0.5", 80);
  d.resourceNames = {"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::10.0.0.5::5025::SOCKET"};
  d.hostname = "psu-bench3.local";
  d.addresses = {"10.0.0.5"};
  return d;
}

TEST(LxiIdentification, PlainInstrumentExactText) {
  EXPECT_EQ(
      server::lxi::identificationDocument(plainSupply()),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LXIDevice xmlns=\"http://lxistandard.org/schemas/InstrumentIdentification/2.0\">\n"
      "  <Manufacturer>ACME</Manufacturer>\n"
      "  <Model>PSU 60-180</Model>\n"
      "  <SerialNumber>SN0042</SerialNumber>\n"
      "  <FirmwareRevision>1.00</FirmwareRevision>\n"
      "  <IdentificationURL>http://10.0.0.5/lxi/identification</IdentificationURL>\n"
      "  <Interface InterfaceType=\"LXI\" IPType=\"IPv4\">\n"
      "    <InstrumentAddressString>TCPIP0::10.0.0.5::inst0::INSTR</InstrumentAddressString>\n"
      "    <InstrumentAddressString>TCPIP0::10.0.0.5::5025::SOCKET</InstrumentAddressString>\n"
      "    <Hostname>psu-bench3.local</Hostname>\n"
      "    <IPAddress>10.0.0.5</IPAddress>\n"
      "  </Interface>\n"
      "</LXIDevice>\n");
}

TEST(LxiIdentification, IdentificationUrl) {
  EXPECT_EQ(server::lxi::identificationUrl("10.0.0.5", 8080),
            "http://10.0.0.5:8080/lxi/identification");
  EXPECT_EQ(server::lxi::identificationUrl("fe80::1", 80), "http://[fe80::1]/lxi/identification");
  EXPECT_EQ(server::lxi::identificationUrl("[::1]", 81), "http://[::1]:81/lxi/identification");
}

TEST(LxiIdentification, EscapesEveryText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"A&B <C> \"q\" 'a'", "A&amp;B &lt;C&gt; &quot;q&quot; &#39;a&#39;"},
      {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
      // Control characters XML cannot carry, not even as references.
      {std::string("nul\0esc\x1b"
                   "del\x7f",
                   12),
       "nul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD"
       "del\x7f"},
      // Well-formed UTF-8 stays; bytes that are not become U+FFFD each.
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                          // U+FFFE
      {"\xF0\x9F\x94\x8B", "\xF0\x9F\x94\x8B"},                  // U+1F50B, four bytes
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(server::lxi::escapeMarkup(c.in), c.out) << c.in;
}

// xmllint's verdict on a document against the schema kept with the tests.
struct Verdict {
  bool ran = false, valid = false;
  std::string output;
};

Verdict validate(const std::string& document) {
  Verdict v;
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return v;
  v.ran = true;
  char path[] = "/tmp/kelox-lxi-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return v;
  ::close(fd);
  std::ofstream(path) << document;
  const std::string command =
      "xmllint --noout --nonet --schema '" KELOX_LXI_SCHEMA "' '" + std::string(path) + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  char buffer[512];
  while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) v.output += buffer;
  v.valid = p != nullptr && ::pclose(p) == 0;
  ::unlink(path);
  return v;
}

TEST(LxiIdentification, ValidAgainstThePublishedSchema) {
  Description dual = plainSupply();
  dual.manufacturerDescription = "Programmable DC power supply, 60 V 180 A";
  dual.homepageUrl = "http://vendor.invalid/";
  dual.driverUrls = {"http://vendor.invalid/driver", "http://vendor.invalid/python"};
  dual.userDescription = "the supply on bench 3";
  dual.addresses = {"10.0.0.5", "fe80::5"};
  dual.resourceNames.push_back("TCPIP0::[fe80::5]::hislip0::INSTR");
  dual.lxiVersion = "1.6";
  dual.schemaUrl = "http://10.0.0.5/lxi/schema/identification.xsd";

  Description rack = plainSupply();
  server::lxi::Subinstrument main{"supply 0", std::nullopt, 4881, {"hislip0"}, {5025}, {"inst0"}};
  server::lxi::Subinstrument second{
      "supply 1", Identity{"ACME", "PSU 60-180", "", "1.00"}, 0, {"hislip1"}, {5026}, {"inst1"}};
  server::lxi::Subinstrument third{
      "supply 2", Identity{"ACME", "PSU 60-180", "SN0043", "1.00"}, 0, {}, {5027}, {}};
  rack.subinstruments = {main, second, third};

  Description hostile;
  hostile.identity = {"<evil>&\"", std::string("\x1b[31mred\x07\0x", 12), "\xFF\xFE", ""};
  hostile.userDescription = "]]> <!-- -->";
  hostile.resourceNames = {"TCPIP0::host::inst0::INSTR"};
  hostile.subinstruments = {
      {"\"x\" <y>", Identity{"\x01", "", "", "\n"}, 0, {"a&b"}, {}, {"d\"e"}}};

  const struct {
    const char* name;
    Description d;
  } cases[] = {{"plain", plainSupply()},
               {"dual stack", dual},
               {"rack", rack},
               {"hostile text, no address", hostile}};
  for (const auto& c : cases) {
    const Verdict v = validate(server::lxi::identificationDocument(c.d));
    if (!v.ran) GTEST_SKIP() << "no xmllint (Debian package libxml2-utils)";
    EXPECT_TRUE(v.valid) << c.name << ":\n" << v.output << server::lxi::identificationDocument(c.d);
  }
}

TEST(LxiIdentification, DualStackSplitsNamesByFamily) {
  Description d = plainSupply();
  d.addresses = {"10.0.0.5", "fe80::5"};
  d.resourceNames = {"TCPIP0::10.0.0.5::inst0::INSTR", "TCPIP0::[fe80::5]::inst0::INSTR"};
  d.hostname.clear();
  d.identificationUrl.clear();
  const std::string doc = server::lxi::identificationDocument(d);
  EXPECT_NE(
      doc.find(
          "  <Interface InterfaceType=\"LXI\" IPType=\"IPv4\">\n"
          "    <InstrumentAddressString>TCPIP0::10.0.0.5::inst0::INSTR</InstrumentAddressString>\n"
          "    <IPAddress>10.0.0.5</IPAddress>\n"
          "  </Interface>\n"
          "  <Interface InterfaceType=\"LXI\" IPType=\"IPv6\">\n"
          "    <InstrumentAddressString>TCPIP0::[fe80::5]::inst0::INSTR</InstrumentAddressString>\n"
          "    <IPAddress>fe80::5</IPAddress>\n"
          "  </Interface>\n"),
      std::string::npos)
      << doc;
}

TEST(LxiIdentification, WelcomePageEscapesAndLinksTheDocument) {
  Description d = plainSupply();
  d.identity.model = "<script>x</script>";
  const std::string page = server::lxi::welcomePage(d);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<tr><th>Model</th><td>&lt;script&gt;x&lt;/script&gt;</td></tr>"),
            std::string::npos);
  EXPECT_NE(
      page.find("<tr><th>VISA resource name</th><td>TCPIP0::10.0.0.5::5025::SOCKET</td></tr>"),
      std::string::npos);
  EXPECT_NE(page.find("<a href=\"/lxi/identification\">"), std::string::npos);
}

}  // namespace
}  // namespace kelox::test
