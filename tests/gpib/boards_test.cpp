// GPIB board declarations (the environment and the configuration file), the
// GPIB names, and what viOpen and viFindRsrc make of boards that are
// malformed, missing or absent.
#include <gtest/gtest.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gpib/fake_adapter.hpp"
#include "support/visa_status.hpp"
#include "transport/gpib/boards.hpp"

namespace kelox::test {
namespace {

using visa::gpib::BoardKind;
using visa::gpib::BoardTable;
using visa::gpib::parseDeclarations;

TEST(GpibBoards, DeclarationsParse) {
  BoardTable t;
  ASSERT_TRUE(parseDeclarations(
      "0=prologix:serial:/dev/ttyUSB0  1=prologix:tcp:192.0.2.7:1234\t2=linux-gpib:3\n", "env", &t))
      << t.error;
  ASSERT_EQ(t.declared.size(), 3u);
  EXPECT_EQ(t.declared[0].kind, BoardKind::prologixSerial);
  EXPECT_EQ(t.declared[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(t.declared[1].kind, BoardKind::prologixTcp);
  EXPECT_EQ(t.declared[1].host, "192.0.2.7");
  EXPECT_EQ(t.declared[1].port, 1234u);
  EXPECT_EQ(t.declared[2].kind, BoardKind::linuxGpib);
  EXPECT_EQ(t.declared[2].minor, 3);
  EXPECT_EQ(visa::gpib::boardOf(t, 7).minor, 7);  // undeclared: linux-gpib's minor 7
}

TEST(GpibBoards, AMalformedDeclarationIsNamed) {
  const char* bad[] = {
      "0=prologix:tcp:host",        "0=prologix:tcp:host:0",     "0=prologix:tcp::1234",
      "0=prologix:serial:/etc/tty", "0=prologix:serial:/dev/../x", "0=linux-gpib:",
      "0=linux-gpib:x",             "x=linux-gpib:0",            "0prologix:tcp:h:1",
      "0=usb:1",                    "0=prologix:tcp:h;rm:1",
  };
  for (const char* text : bad) {
    BoardTable t;
    EXPECT_FALSE(parseDeclarations(std::string("1=linux-gpib:0 ") + text, "KELOX_VISA_GPIB_BOARDS", &t))
        << text;
    EXPECT_EQ(t.error, std::string("malformed GPIB board declaration '") + text +
                           "' in KELOX_VISA_GPIB_BOARDS");
  }
}

class GpibOpen : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kelox-gpib-" + std::to_string(getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "kelox");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("KELOX_VISA_LIBGPIB", (dir / "no-libgpib.so.0").c_str(), 1);
    unsetenv("KELOX_VISA_GPIB_BOARDS");
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  }
  void TearDown() override {
    viClose(rm);
    unsetenv("KELOX_VISA_GPIB_BOARDS");
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
  void configure(const std::string& text) { std::ofstream(dir / "kelox" / "visa.conf") << text; }
  ViStatus open(const char* name) {
    ViSession vi = VI_NULL;
    const ViStatus st = viOpen(rm, name, VI_NULL, 2000, &vi);
    if (st >= VI_SUCCESS) viClose(vi);
    return st;
  }
  std::filesystem::path dir;
  ViSession rm = VI_NULL;
};

TEST_F(GpibOpen, TheConfigurationFileDeclaresBoardsAndTheEnvironmentWins) {
  FakeAdapter adapter;
  configure("# the bench adapter\n" + adapter.declaration() + "  # on loopback\n" +
            "alias bench = GPIB0::1::INSTR\n");
  EXPECT_STATUS(VI_SUCCESS, open("GPIB0::1::INSTR"));
  EXPECT_STATUS(VI_SUCCESS, open("GPIB0::INTFC"));
  setenv("KELOX_VISA_GPIB_BOARDS", "0=linux-gpib:0", 1);
  EXPECT_STATUS(VI_ERROR_LIBRARY_NFOUND, open("GPIB0::1::INSTR"));
  configure("0=prologix:tcp:nowhere\n");
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  EXPECT_STATUS(VI_ERROR_INV_SETUP, open("GPIB0::1::INSTR"));
}

TEST_F(GpibOpen, AMalformedLineOfTheFileIsNamedWithItsLine) {
  configure("alias bench = GPIB0::1::INSTR\n1=linux-gpib:1 # fine\n\n 2=linux-gpib:2 0=prologix:tcp:nowhere\n");
  EXPECT_EQ(visa::gpib::currentBoards().error,
            "malformed GPIB board declaration '0=prologix:tcp:nowhere' in " +
                (dir / "kelox" / "visa.conf").string() + ":4");
}

TEST_F(GpibOpen, AMissingLinuxGpibLibraryIsReported) {
  EXPECT_STATUS(VI_ERROR_LIBRARY_NFOUND, open("GPIB0::5::INSTR"));
  EXPECT_STATUS(VI_ERROR_LIBRARY_NFOUND, open("GPIB3::5::INSTR"));
}

TEST_F(GpibOpen, FindingResourcesWithNoBoardEndsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  ViChar first[VI_FIND_BUFLEN] = "";
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, viFindRsrc(rm, "GPIB?*", &list, &count, first));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(GpibNames, ParseWithSecondaryAddressesAndTheBoard) {
  ViSession rm = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  struct Row {
    const char* name;
    ViUInt16 board;
    const char* cls;
    const char* canonical;
  } rows[] = {
      {"GPIB::5::INSTR", 0, "INSTR", "GPIB0::5::INSTR"},
      {"gpib2::30::30", 2, "INSTR", "GPIB2::30::30::INSTR"},
      {"GPIB0::5::96::INSTR", 0, "INSTR", "GPIB0::5::0::INSTR"},
      {"GPIB0::5::126::INSTR", 0, "INSTR", "GPIB0::5::30::INSTR"},
      {"GPIB1::intfc", 1, "INTFC", "GPIB1::INTFC"},
  };
  for (const Row& r : rows) {
    ViUInt16 intf = 0, board = 99;
    ViChar cls[VI_FIND_BUFLEN], canonical[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    ASSERT_STATUS(VI_SUCCESS, viParseRsrcEx(rm, r.name, &intf, &board, cls, canonical, alias));
    EXPECT_EQ(intf, VI_INTF_GPIB) << r.name;
    EXPECT_EQ(board, r.board) << r.name;
    EXPECT_STREQ(cls, r.cls) << r.name;
    EXPECT_STREQ(canonical, r.canonical) << r.name;
  }
  for (const char* bad : {"GPIB0::5::31", "GPIB0::5::95", "GPIB0::5::127", "GPIB0::INTFC::INSTR",
                          "GPIB0::5::INTFC", "GPIB0::31::INSTR"}) {
    ViUInt16 intf = 0, board = 0;
    SCOPED_TRACE(bad);
    EXPECT_STATUS(VI_ERROR_INV_RSRC_NAME, viParseRsrc(rm, bad, &intf, &board));
  }
  viClose(rm);
}

}  // namespace
}  // namespace kelox::test
