// Resource names through viParseRsrcEx and viOpen: accepted forms with their
// canonical names, and malformed or unsafe ones.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

// Passes resource names to the parser and to viOpen, and checks the status and the parts that come
// back. A name can fail at two stages: its form is judged from the text alone, and a well-formed
// name may still fail in viOpen because no such device is there. The tables cover form, the tests
// after them cover devices, and the last one feeds random strings to the parser. Each test has its
// own resource manager, opened in SetUp and closed in TearDown, which also ends sessions opened
// through it.
class ResourceNames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
  void TearDown() override { viClose(rm); }
  ViSession rm = VI_NULL;
};

TEST_F(ResourceNames, GoodNamesAndTheirCanonicalForm) {
  // One name with the interface, board, class and canonical name expected for it. A device path
  // has no board number, so its rows expect 0.
  struct Case {
    const char* name;
    ViUInt16 intf, board;
    const char* cls;
    const char* canonical;
  };
  // The canonical name fills in what was left out: board 0, class INSTR and, for a bare TCPIP
  // host, inst0. Keywords become upper case and port 05025 loses its zero, while hosts, paths and
  // serial numbers keep their case. USB ids may be decimal or hexadecimal and come back as four
  // upper-case digits, so 2733 and 439 become 0x0AAD and 0x01B7. Without SOCKET at the end, the
  // 5025 after host h is a device name and not a port.
  const Case cases[] = {
      {"TCPIP0::127.0.0.1::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::127.0.0.1::5025::SOCKET"},
      {"TCPIP::127.0.0.1::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::127.0.0.1::5025::SOCKET"},
      {"tcpip3::LocalHost::05025::socket", VI_INTF_TCPIP, 3, "SOCKET", "TCPIP3::LocalHost::5025::SOCKET"},
      {"TCPIP::[::1]::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::[::1]::5025::SOCKET"},
      {"TCPIP::[fe80::1%eth0]::1::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::[fe80::1%eth0]::1::SOCKET"},
      {"TCPIP::my-psu.lab_1::65535::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::my-psu.lab_1::65535::SOCKET"},
      {"TCPIP::10.0.0.5", VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::10.0.0.5::inst0::INSTR"},
      {"TCPIP::10.0.0.5::INSTR", VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::10.0.0.5::inst0::INSTR"},
      {"tcpip2::[::1]::inst3", VI_INTF_TCPIP, 2, "INSTR", "TCPIP2::[::1]::inst3::INSTR"},
      {"TCPIP::h::5025", VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::h::5025::INSTR"},
      {"TCPIP1::h::gpib0,5::instr", VI_INTF_TCPIP, 1, "INSTR", "TCPIP1::h::gpib0,5::INSTR"},
      {"ASRL1::INSTR", VI_INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},
      {"asrl12", VI_INTF_ASRL, 12, "INSTR", "ASRL12::INSTR"},
      {"ASRL/dev/ttyUSB0::INSTR", VI_INTF_ASRL, 0, "INSTR", "ASRL/dev/ttyUSB0::INSTR"},
      {"asrl/dev/serial/by-id/Usb-Ab_1::instr", VI_INTF_ASRL, 0, "INSTR",
       "ASRL/dev/serial/by-id/Usb-Ab_1::INSTR"},
      {"GPIB::5::INSTR", VI_INTF_GPIB, 0, "INSTR", "GPIB0::5::INSTR"},
      {"GPIB1::5::3", VI_INTF_GPIB, 1, "INSTR", "GPIB1::5::3::INSTR"},
      {"USB::0x1234::0x5678::SN::INSTR", VI_INTF_USB, 0, "INSTR", "USB0::0x1234::0x5678::SN::INSTR"},
      {"usb2::0x0aad::0X01b7::A-12.3", VI_INTF_USB, 2, "INSTR", "USB2::0x0AAD::0x01B7::A-12.3::INSTR"},
      {"USB0::2733::439::sn_1::3::INSTR", VI_INTF_USB, 0, "INSTR", "USB0::0x0AAD::0x01B7::sn_1::3::INSTR"},
      {"USB::0xFFFF::0::x::0", VI_INTF_USB, 0, "INSTR", "USB0::0xFFFF::0x0000::x::0::INSTR"},
  };
  for (const Case& c : cases) {
    // Board 99 and alias "x" are values no row expects, so a result the call failed to write shows
    // up.
    ViUInt16 intf = 0, board = 99;
    char cls[VI_FIND_BUFLEN] = "", canonical[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "x";
    // The checks below mean something only after a successful parse, so a failure here ends the
    // test.
    ASSERT_EQ(viParseRsrcEx(rm, c.name, &intf, &board, cls, canonical, alias), VI_SUCCESS) << c.name;
    EXPECT_EQ(intf, c.intf) << c.name;
    EXPECT_EQ(board, c.board) << c.name;
    EXPECT_STREQ(cls, c.cls) << c.name;
    EXPECT_STREQ(canonical, c.canonical) << c.name;
    EXPECT_STREQ(alias, "") << c.name;
    EXPECT_EQ(viParseRsrc(rm, c.name, &intf, &board), VI_SUCCESS) << c.name;
  }
}

TEST_F(ResourceNames, MalformedAndUnsafeNamesAreRefused) {
  // The name has 7 + 300 + 11 = 318 characters, more than a VI_FIND_BUFLEN buffer holds. The
  // string must outlive the table, which keeps only a pointer to its text.
  const std::string tooLong = "TCPIP::" + std::string(300, 'h') + "::1::SOCKET";
  // Many rows sit just past a limit: ports 0 and 65536, GPIB addresses 31, USB id 65536 and USB
  // interface 256. Others have a part too many or too few. Device paths must lie under /dev and
  // contain no "..", so a name cannot lead to a file elsewhere.
  const char* cases[] = {
      "",
      "::",
      "TCPIP",
      "TCPIP::",
      "TCPIP::::5025::SOCKET",
      "TCPIP::host::SOCKET",
      "TCPIP::host::0::SOCKET",
      "TCPIP::host::65536::SOCKET",
      "TCPIP::host::50x5::SOCKET",
      "TCPIP::host::5025::SOCKET::extra",
      "TCPIPx::host::5025::SOCKET",
      "TCPIP99999::host::5025::SOCKET",
      "TCPIP::ho st::5025::SOCKET",
      "TCPIP::host\n::5025::SOCKET",
      "TCPIP::[::1::5025::SOCKET",
      "TCPIP::[]::5025::SOCKET",
      "TCPIP::[::1]x::5025::SOCKET",
      "TCPIP::h::a::b::INSTR",
      "ASRL",
      "ASRL::INSTR",
      "ASRL1::SOCKET",
      "ASRL1::INSTR::INSTR",
      "ASRL/etc/passwd::INSTR",
      "ASRL/dev/../etc/passwd::INSTR",
      "ASRL/dev/tty..S0::INSTR",
      "ASRL/dev/::INSTR",
      "ASRLdev/ttyS0::INSTR",
      "ASRL/dev/tty S0::INSTR",
      "GPIB::31::INSTR",
      "GPIB::5::31::INSTR",
      "USB::0x1234::0x5678::INSTR",
      "USB::0x12345::0x5678::SN::INSTR",
      "USB::65536::0x5678::SN::INSTR",
      "USB::0x::0x5678::SN::INSTR",
      "USB::0x12g4::0x5678::SN::INSTR",
      "USB::0::5::_e_B:",  // a colon in the serial number would not read back as itself
      "USB::0x1234::0x5678::SN::256::INSTR",
      "USB::0x1234::0x5678::SN::0::RAW",
      "USB::0x1234::0x5678::SN::0::1::INSTR",
      "USBx::0x1234::0x5678::SN::INSTR",
      "VXI0::1::INSTR",
      "\xc3\xa4SRL1::INSTR",
      tooLong.c_str(),
  };
  for (const char* name : cases) {
    ViUInt16 intf = 0, board = 0;
    // Parser and viOpen must agree on the status, so a caller can check the form of a name without
    // opening it.
    EXPECT_EQ(viParseRsrc(rm, name, &intf, &board), VI_ERROR_INV_RSRC_NAME) << name;
    // Starts at 5 so that VI_NULL afterwards shows the refused open cleared it.
    ViSession vi = 5;
    EXPECT_EQ(viOpen(rm, name, VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME) << name;
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << name;
  }
  // The name is good, so the status comes from the missing session, and the null result pointers
  // do not change that.
  EXPECT_EQ(viParseRsrc(VI_NULL, "ASRL1::INSTR", nullptr, nullptr), VI_ERROR_INV_OBJECT);
}

TEST_F(ResourceNames, DevicePathThatIsNoTerminalIsNotOpened) {
  ViSession vi = VI_NULL;
  // /dev/null exists and its path has an accepted form, but it is no terminal, so it counts as not
  // found, just like the missing device below.
  EXPECT_EQ(viOpen(rm, "ASRL/dev/null::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(rm, "ASRL/dev/no-such-port::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  // A port given by number has its own status when that number is not set up, unlike a path that
  // leads nowhere.
  EXPECT_EQ(viOpen(rm, "ASRL0::INSTR", VI_NULL, 0, &vi), VI_ERROR_INTF_NUM_NCONFIG);
}

// A USB name whose device the kernel does not know (none on a machine
// without USB) is not found; nothing is guessed from /dev.
TEST_F(ResourceNames, AUsbDeviceNotInSysfsIsNotFound) {
  ViSession vi = VI_NULL;
  EXPECT_EQ(viOpen(rm, "USB0::0x1234::0x5678::no-such-serial::INSTR", VI_NULL, 0, &vi),
            VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
}

TEST_F(ResourceNames, ArbitraryBytesNeverCrashTheParser) {
  // The fixed seed gives the same 5000 names in each run, so a failure can be repeated.
  std::mt19937 random(20261222);
  // Real keywords and separators get names past the first checks and into the deeper parts of the
  // parser, which random bytes alone would seldom reach.
  const std::string pieces[] = {"TCPIP", "ASRL", "GPIB", "::", "[", "]", ":", "/dev/",
                                "..", "SOCKET", "INSTR", "0", "65535", "\xff", "%"};
  for (int i = 0; i < 5000; ++i) {
    std::string name;
    const int parts = static_cast<int>(random() % 8);
    for (int p = 0; p < parts; ++p) {
      // About one part in three is a single random byte. That byte may be zero, and c_str() then
      // makes the parser see only what stands before it.
      if (random() % 3 == 0) {
        name.push_back(static_cast<char>(random() % 256));
      } else {
        name += pieces[random() % std::size(pieces)];
      }
    }
    ViUInt16 intf = 0, board = 0;
    const ViStatus st = viParseRsrc(rm, name.c_str(), &intf, &board);
    // Either status will do. What counts is that the call returns and gives no third answer.
    EXPECT_TRUE(st == VI_SUCCESS || st == VI_ERROR_INV_RSRC_NAME) << name;
  }
}

}  // namespace
}  // namespace kelox::test
