// A checked set on the message-based interfaces (VXI-11 and HiSLIP): the
// setting line and "*ESR?" go out as one message with END, the event status
// read back is the check, and a refused line (an error bit) is still
// reported. The simulator's side (both lines carried out, refusals named)
// is in the flows, which run over both interfaces.
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <visa.h>

#include <cstdlib>
#include <string>

#include "hislip/hislip_codec.hpp"
#include "rpc/rpc_codec.hpp"
#include "support/fake_hislip.hpp"
#include "support/fake_vxi11.hpp"
#include "support/visa_status.hpp"

namespace kelox::test {
namespace {

using kelox::hislip::Type;

constexpr std::string_view setAndCheck = "USET 12.500000\n*ESR?\n";

// Answers "*ESR?" with esr; records nothing else.
struct HislipInstrument {
  explicit HislipInstrument(int esr)
      : fake([esr](FakeHislip& f, bool async, const HislipMessage& m) {
          if (!async && m.header.type == std::uint8_t(Type::dataEnd) &&
              m.payload.find("*ESR?") != std::string::npos) {
            f.send(false, Type::dataEnd, 0, m.header.parameter, std::to_string(esr) + "\n");
          }
        }) {}
  // The Data and DataEnd payloads, each with its END as "<END>".
  std::string messages() const {
    std::string all;
    for (const HislipMessage& m : fake.received(false)) {
      if (m.header.type == std::uint8_t(Type::data)) all += m.payload;
      if (m.header.type == std::uint8_t(Type::dataEnd)) all += m.payload + "<END>";
    }
    return all;
  }
  FakeHislip fake;
};

TEST(CheckedSet, OverHislipIsOneMessageWithEnd) {
  for (const int esr : {0, 16}) {
    SCOPED_TRACE(esr);
    HislipInstrument instrument(esr);
    ViSession vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, kelox_init(instrument.fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi));
    ASSERT_STATUS(VI_SUCCESS, kelox_errorCheckState(vi, VI_TRUE));
    EXPECT_STATUS(esr == 0 ? VI_SUCCESS : KELOX_ERROR_INSTRUMENT_ERROR, kelox_SetVoltageValue(vi, 12.5));
    EXPECT_EQ(instrument.messages(), std::string(setAndCheck) + "<END>");
    EXPECT_STATUS(VI_SUCCESS, kelox_close(vi));
  }
}

TEST(CheckedSet, OverVxi11IsOneDeviceWriteWithEnd) {
  for (const int esr : {0, 16}) {
    SCOPED_TRACE(esr);
    FakeVxi11 fake;
    setenv("KELOX_VXI11_PORTMAPPER_PORT", std::to_string(fake.port()).c_str(), 1);
    Vxi11Answer answer;
    answer.data = std::to_string(esr) + "\n";
    fake.plan(rpc::deviceRead, answer);
    ViSession vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi));
    ASSERT_STATUS(VI_SUCCESS, kelox_errorCheckState(vi, VI_TRUE));
    EXPECT_STATUS(esr == 0 ? VI_SUCCESS : KELOX_ERROR_INSTRUMENT_ERROR, kelox_SetVoltageValue(vi, 12.5));
    const auto writes = fake.calls(rpc::deviceWrite);
    ASSERT_EQ(writes.size(), 1u);
    rpc::Reader r(writes[0].args.data(), writes[0].args.size());
    rpc::WriteParms p;
    ASSERT_TRUE(rpc::get(r, &p));
    EXPECT_EQ(std::string(p.data), setAndCheck);
    EXPECT_EQ(p.flags & rpc::flagEnd, rpc::flagEnd);
    EXPECT_EQ(fake.calls(rpc::deviceRead).size(), 1u);
    EXPECT_STATUS(VI_SUCCESS, kelox_close(vi));
  }
}

}  // namespace
}  // namespace kelox::test
