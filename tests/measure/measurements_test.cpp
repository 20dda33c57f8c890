// Output voltage, current and power: one query each.
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Runs one set of checks over a table of measuring functions: a good reading, a null output
// pointer and an instrument error. A row pairs a driver function with the query it must send, the
// canned reply and the number to be parsed from it, so the test bodies hold no per-function code
// and another function needs only a row.
struct Measurement {
  const char* name;
  ViStatus (*measure)(ViSession, ViReal64*);
  const char* query;
  const char* reply;
  ViReal64 value;
};
void PrintTo(const Measurement& c, std::ostream* os) { *os << c.name; }

class Measurements : public DriverSession<::testing::TestWithParam<Measurement>> {};

TEST_P(Measurements, QueryOnceAndReadTheValue) {
  fake.on(GetParam().query, GetParam().reply);
  ViReal64 value = -1.0;
  EXPECT_EQ(GetParam().measure(vi, &value), VI_SUCCESS);
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(fake.lines(), Lines{GetParam().query});
}

TEST_P(Measurements, RefuseANullOutputBeforeAnyIo) {
  EXPECT_EQ(GetParam().measure(vi, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_P(Measurements, LeaveTheOutputOnAnInstrumentError) {
  // The canned reply is a valid one, so only the failed status check after the query can keep the
  // number out of value.
  checkState(32);
  fake.on(GetParam().query, GetParam().reply);
  ViReal64 value = -1.0;
  EXPECT_EQ(GetParam().measure(vi, &value), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(value, -1.0);
  EXPECT_EQ(fake.lines(), (Lines{GetParam().query, "*ESR?"}));
}

const Measurement measurements[] = {
    {"Voltage", kelox_measOutVolt, "UOUT?", "UOUT 12.345\r\n", 12.345},
    {"Current", kelox_measOutCurr, "IOUT?", "IOUT 0.250\n", 0.25},
    {"Power", kelox_measOutPower, "POUT?", "POUT 3000.5\n", 3000.5},
};

INSTANTIATE_TEST_SUITE_P(Queries, Measurements, ::testing::ValuesIn(measurements),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelox::test
