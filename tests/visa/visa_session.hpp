// Test helpers: a resource manager with one instrument session, closed at the
// end of the test, and small wrappers that keep the tests about bytes.
#pragma once

#include <visa.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fake_instrument.hpp"

namespace kelox::test {

class VisaSession {
 public:
  explicit VisaSession(const std::string& resource, ViUInt32 timeoutMs = 2000) {
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    openStatus = viOpen(rm, resource.c_str(), VI_NULL, 2000, &vi);
    if (openStatus == VI_SUCCESS) viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeoutMs);
  }
  ~VisaSession() {
    if (rm != VI_NULL) viClose(rm);
  }
  VisaSession(const VisaSession&) = delete;
  VisaSession& operator=(const VisaSession&) = delete;

  ViStatus write(const std::string& bytes) const {
    ViUInt32 n = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()),
                   static_cast<ViUInt32>(bytes.size()), &n);
  }

  struct Read {
    ViStatus status;
    std::string bytes;
  };
  Read read(ViUInt32 count = 1024) const {
    std::string buf(count, '\0');
    ViUInt32 n = 0;
    const ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(buf.data()), count, &n);
    buf.resize(n);
    return {st, buf};
  }

  ViStatus set(ViAttr attr, ViAttrState value) const { return viSetAttribute(vi, attr, value); }

  template <class T>
  T get(ViAttr attr) const {
    T value{};
    EXPECT_EQ(viGetAttribute(vi, attr, &value), VI_SUCCESS) << std::hex << attr;
    return value;
  }

  std::string getText(ViAttr attr) const {
    char text[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(viGetAttribute(vi, attr, text), VI_SUCCESS) << std::hex << attr;
    return text;
  }

  // The settings the driver makes when it opens an instrument.
  void useDriverSettings() const {
    set(VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    set(VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    set(VI_ATTR_SEND_END_EN, VI_TRUE);
    viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 4000);
    set(VI_ATTR_TERMCHAR, '\n');
    set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  }

  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  ViStatus openStatus = VI_ERROR_SYSTEM_ERROR;
};

// The scripted fake instrument over one transport and an open session to it.
template <FakeInstrument::Transport transport = FakeInstrument::Transport::tcp,
          ViUInt32 timeoutMs = 2000>
class FakeSessionTest : public ::testing::Test {
 protected:
  FakeInstrument fake{transport};
  VisaSession s{fake.resource(), timeoutMs};
  void SetUp() override { ASSERT_EQ(s.openStatus, VI_SUCCESS) << fake.resource(); }
};

}  // namespace kelox::test
