// Aliases: names a user gives resources in visa.conf or KELOX_VISA_ALIASES,
// taken wherever a resource name goes (viOpen, viParseRsrc, viParseRsrcEx),
// and returned as viParseRsrcEx's alias.
#include <gtest/gtest.h>
#include <kelox_visa_io.h>
#include <strings.h>
#include <unistd.h>
#include <visa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config_file.hpp"
#include "support/fake_instrument.hpp"
#include "support/visa_status.hpp"

namespace kelox::test {
namespace {

namespace config = visa::config;

struct Parsed {
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  ViUInt16 intf = 0, board = 99;
  std::string cls, expanded, alias;
};

Parsed parse(ViSession rm, const std::string& name) {
  Parsed p;
  ViChar cls[VI_FIND_BUFLEN] = "", expanded[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "?";
  p.status = viParseRsrcEx(rm, name.c_str(), &p.intf, &p.board, cls, expanded, alias);
  p.cls = cls;
  p.expanded = expanded;
  p.alias = alias;
  return p;
}

class Aliases : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kelox-aliases-" + std::to_string(getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "kelox");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    unsetenv(config::aliasVariable);
    unsetenv("KELOX_VISA_FIND_ALIASES");
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  }
  void TearDown() override {
    viClose(rm);
    unsetenv(config::aliasVariable);
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
  void configure(const std::string& text) { std::ofstream(path()) << text; }
  std::string path() const { return (dir / "kelox" / "visa.conf").string(); }
  ViStatus open(const char* name, std::string* rsrcName = nullptr) {
    ViSession vi = VI_NULL;
    const ViStatus st = viOpen(rm, name, VI_NULL, 2000, &vi);
    if (st >= VI_SUCCESS) {
      ViChar text[VI_FIND_BUFLEN] = "";
      viGetAttribute(vi, VI_ATTR_RSRC_NAME, text);
      if (rsrcName != nullptr) *rsrcName = text;
      viClose(vi);
    }
    return st;
  }
  // The tool's check of a resource name (the library's own is the same
  // parser): it parses, and not as an alias.
  config::ResourceCheck check() const {
    return [rm = rm](std::string_view name, std::string* canonical) {
      const Parsed p = parse(rm, std::string(name));
      const bool isAlias = p.alias.size() == name.size() &&
                           strncasecmp(p.alias.c_str(), name.data(), name.size()) == 0;
      if (p.status != VI_SUCCESS || isAlias) return false;
      *canonical = p.expanded;
      return true;
    };
  }
  std::filesystem::path dir;
  ViSession rm = VI_NULL;
};

TEST_F(Aliases, NamesFollowTheRulesAndNoneParsesAsAResource) {
  struct Row {
    std::string name;
    const char* problem;
  } rows[] = {
      {"psu1", ""},
      {"Bench_left-2", ""},
      {"usb-psu", ""},
      {"ASRLx", ""},
      {std::string(64, 'p'), ""},
      {std::string(65, 'p'), "it is longer than 64 characters"},
      {"", "it is empty"},
      {"1psu", "it must begin with a letter"},
      {"_psu", "it must begin with a letter"},
      {"psu 1", "it may hold letters, digits, '_' and '-' only"},
      {"psu.1", "it may hold letters, digits, '_' and '-' only"},
      {"psu::1", "it may hold letters, digits, '_' and '-' only"},
      {"ASRL1", "an interface keyword with a board number is a resource name's beginning"},
      {"gpib0", "an interface keyword with a board number is a resource name's beginning"},
      {"USB", "an interface keyword with a board number is a resource name's beginning"},
      {"GPIB-VXI3", "an interface keyword with a board number is a resource name's beginning"},
      {"TCPIP", "an interface keyword with a board number is a resource name's beginning"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(config::aliasNameProblem(r.name), r.problem);
    if (r.problem[0] == '\0') EXPECT_STATUS(VI_ERROR_INV_RSRC_NAME, parse(rm, r.name).status);
  }
}

TEST_F(Aliases, AnAliasOpensAndParsesAsItsResource) {
  FakeInstrument fake;
  fake.on("*IDN?", "*IDN MAKER,MODEL,1,1.0\n");
  const std::string resource = fake.resource();  // TCPIP0::127.0.0.1::<port>::SOCKET
  const std::string asWritten = "tcpip::127.0.0.1::" + std::to_string(fake.port()) + "::socket";
  configure("# the bench\n0=linux-gpib:0\nalias psu1=" + asWritten + "   # left\n" +
            "  alias   psu2 = ASRL1::INSTR\n");

  for (const char* name : {"psu1", "PSU1"}) {
    SCOPED_TRACE(name);
    const Parsed p = parse(rm, name);
    ASSERT_STATUS(VI_SUCCESS, p.status);
    EXPECT_EQ(p.intf, VI_INTF_TCPIP);
    EXPECT_EQ(p.board, 0);
    EXPECT_EQ(p.cls, "SOCKET");
    EXPECT_EQ(p.expanded, resource);
    EXPECT_EQ(p.alias, "psu1");  // as declared
  }
  // A resource name that has an alias gives it too; one that has none, "".
  EXPECT_EQ(parse(rm, resource).alias, "psu1");
  EXPECT_EQ(parse(rm, asWritten).alias, "psu1");
  EXPECT_EQ(parse(rm, "ASRL1").alias, "psu2");
  EXPECT_EQ(parse(rm, "ASRL2::INSTR").alias, "");
  ViUInt16 intf = 0, board = 9;
  EXPECT_STATUS(VI_SUCCESS, viParseRsrc(rm, "psu2", &intf, &board));
  EXPECT_EQ(intf, VI_INTF_ASRL);
  EXPECT_EQ(board, 1);

  std::string opened;
  ASSERT_STATUS(VI_SUCCESS, open("psu1", &opened));
  EXPECT_EQ(opened, resource);  // VI_ATTR_RSRC_NAME is the full name
  ViSession vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpen(rm, "psu1", VI_NULL, 2000, &vi));
  ViUInt32 n = 0;
  EXPECT_STATUS(VI_SUCCESS, viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n));
  ViByte reply[64];
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  EXPECT_STATUS(VI_SUCCESS_TERM_CHAR, viRead(vi, reply, sizeof reply, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), n), "*IDN MAKER,MODEL,1,1.0\n");
  viClose(vi);

  EXPECT_STATUS(VI_ERROR_INV_RSRC_NAME, open("psu3"));
  EXPECT_STATUS(VI_ERROR_INV_RSRC_NAME, parse(rm, "psu3").status);
}

TEST_F(Aliases, TheEnvironmentWinsAndAMalformedDeclarationStopsOnlyAliases) {
  FakeInstrument fake;
  configure("alias psu1 = ASRL7::INSTR\nalias psu2 = ASRL8::INSTR\n");
  setenv(config::aliasVariable, (" psu1=" + fake.resource() + "\tpsu9=ASRL9 ").c_str(), 1);
  EXPECT_EQ(parse(rm, "psu1").expanded, fake.resource());
  EXPECT_EQ(parse(rm, "psu2").expanded, "ASRL8::INSTR");
  EXPECT_EQ(parse(rm, "psu9").expanded, "ASRL9::INSTR");
  EXPECT_EQ(parse(rm, "ASRL7::INSTR").alias, "");  // psu1 is the environment's now
  EXPECT_STATUS(VI_SUCCESS, open("psu1"));

  // One bad line: no alias opens (nothing resolves to a guess), names do.
  configure("alias psu1 = ASRL7::INSTR\nalias psu2 ASRL8::INSTR\n");
  unsetenv(config::aliasVariable);
  EXPECT_STATUS(VI_ERROR_INV_SETUP, open("psu1"));
  EXPECT_STATUS(VI_ERROR_INV_SETUP, parse(rm, "psu1").status);
  EXPECT_STATUS(VI_SUCCESS, open(fake.resource().c_str()));
  const Parsed full = parse(rm, "ASRL7::INSTR");
  EXPECT_STATUS(VI_SUCCESS, full.status);
  EXPECT_EQ(full.alias, "");
  // A bad variable likewise, with a good file.
  configure("alias psu1 = ASRL7::INSTR\n");
  setenv(config::aliasVariable, "psu2", 1);
  EXPECT_STATUS(VI_ERROR_INV_SETUP, open("psu1"));
}

TEST_F(Aliases, AMalformedDeclarationIsNamedWithItsFileAndLine) {
  const std::string at = path() + ":2";
  struct Row {
    const char* line;
    std::string message;
  } rows[] = {
      {"alias psu1 ASRL1::INSTR", "malformed alias line 'alias psu1 ASRL1::INSTR' in " + at +
                                      " (expected: alias NAME = RESOURCE)"},
      {"alias psu1 = ASRL1::INSTR extra",
       "malformed alias line 'alias psu1 = ASRL1::INSTR extra' in " + at +
           " (expected: alias NAME = RESOURCE)"},
      {"alias = ASRL1::INSTR", "malformed alias line 'alias = ASRL1::INSTR' in " + at +
                                   " (expected: alias NAME = RESOURCE)"},
      {"alias 1psu = ASRL1::INSTR", "alias name '1psu' in " + at + ": it must begin with a letter"},
      {"alias asrl3 = ASRL1::INSTR",
       "alias name 'asrl3' in " + at +
           ": an interface keyword with a board number is a resource name's beginning"},
      {"alias psu1 = nowhere", "alias psu1 in " + at + ": 'nowhere' is not a resource name"},
      {"alias psu1 = psu0", "alias psu1 in " + at + ": 'psu0' is not a resource name"},
      {"alias PSU0 = ASRL2::INSTR",
       "alias PSU0 in " + at + " is declared already, in " + path() + ":1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    config::AliasTable table;
    config::addFileAliases(std::string("alias psu0 = ASRL1::INSTR # first\n") + r.line + "\n",
                           path(), check(), &table);
    EXPECT_EQ(table.error, r.message);
    // The library says no more than the status; the tool says what it read.
    configure(std::string("alias psu0 = ASRL1::INSTR\n") + r.line + "\n");
    EXPECT_STATUS(VI_ERROR_INV_SETUP, open("psu0"));
  }
  config::AliasTable table;
  config::addEnvironmentAliases("psu1=ASRL1 psu2", check(), &table);
  EXPECT_EQ(table.error, "malformed alias 'psu2' in KELOX_VISA_ALIASES (expected: NAME=RESOURCE)");
  table = {};
  config::addEnvironmentAliases("psu1=ASRL1 PSU1=ASRL2", check(), &table);
  EXPECT_EQ(table.error,
            "alias PSU1 in KELOX_VISA_ALIASES is declared already, in KELOX_VISA_ALIASES");
}

TEST_F(Aliases, FindingByAliasIsAResourceManagersOwnSetting) {
  ViBoolean on = VI_TRUE;
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(rm, KELOX_ATTR_FIND_ALIASES, &on));
  EXPECT_EQ(on, VI_FALSE);
  EXPECT_STATUS(VI_SUCCESS, viSetAttribute(rm, KELOX_ATTR_FIND_ALIASES, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(rm, KELOX_ATTR_FIND_ALIASES, &on));
  EXPECT_EQ(on, VI_TRUE);
  EXPECT_STATUS(VI_ERROR_NSUP_ATTR_STATE, viSetAttribute(rm, KELOX_ATTR_FIND_ALIASES, 2));

  setenv("KELOX_VISA_FIND_ALIASES", "on", 1);
  ViSession second = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&second));
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(second, KELOX_ATTR_FIND_ALIASES, &on));
  EXPECT_EQ(on, VI_TRUE);
  viClose(second);
  unsetenv("KELOX_VISA_FIND_ALIASES");

  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpen(rm, fake.resource().c_str(), VI_NULL, 2000, &vi));
  EXPECT_STATUS(VI_ERROR_NSUP_ATTR, viGetAttribute(vi, KELOX_ATTR_FIND_ALIASES, &on));
  viClose(vi);
}

}  // namespace
}  // namespace kelox::test
