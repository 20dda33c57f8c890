// Enable registers written and any status register read.
#include <functional>
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Checks how status registers are written and read, and which of their arguments are refused.
// Calls that are judged by status and sent lines alone are rows of the setter table, the refused
// reads among them. Successful reads have their own table, which pairs a register number with its
// query.
class StatusRegisterSetters : public ExchangeTest {};

TEST_P(StatusRegisterSetters, SendExactlyTheLineOrNothing) { expectExchange(); }

// Some rows are wrong twice to fix the order of the checks. EventRegisterNotWritable also passes
// 256, which is above the maximum of 255, and ReadRegisterPastTable also passes a null output;
// both must blame the register, parameter 2.
const Exchange setters[] = {
    {"EnableAZero",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_A, 0); },
     VI_SUCCESS,
     {"ERAE 0"}},
    {"EnableA",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_A, 12); },
     VI_SUCCESS,
     {"ERAE 12"}},
    {"EnableB",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_B, 1); },
     VI_SUCCESS,
     {"ERBE 1"}},
    {"EnableCMax",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_C, 255); },
     VI_SUCCESS,
     {"ERCE 255"}},
    {"EventRegisterNotWritable",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_A_EVENT, 256); },
     VI_ERROR_PARAMETER2,
     {}},
    {"RegisterNegative",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, -1, 0); },
     VI_ERROR_PARAMETER2,
     {}},
    {"EnableAboveMax",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_A, 256); },
     VI_ERROR_PARAMETER3,
     {}},
    {"EnableNegative",
     [](ViSession vi) { return kelox_SetStatusRegister(vi, KELOX_REG_C, -1); },
     VI_ERROR_PARAMETER3,
     {}},
    {"ReadRegisterPastTable",
     [](ViSession vi) { return kelox_getStatusRegister(vi, 8, nullptr); },
     VI_ERROR_PARAMETER2,
     {}},
    {"ReadRegisterNegative",
     [](ViSession vi) {
       ViInt32 value;
       return kelox_getStatusRegister(vi, -1, &value);
     },
     VI_ERROR_PARAMETER2,
     {}},
    {"ReadIntoNull",
     [](ViSession vi) { return kelox_getStatusRegister(vi, KELOX_REG_B_COND, nullptr); },
     VI_ERROR_PARAMETER3,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, StatusRegisterSetters, ::testing::ValuesIn(setters),
                         [](const auto& info) { return std::string(info.param.name); });

struct RegisterQuery {
  ViInt32 reg;
  const char* query;
};
void PrintTo(const RegisterQuery& c, std::ostream* os) { *os << c.query; }

class StatusRegisterQueries : public DriverSession<::testing::TestWithParam<RegisterQuery>> {};

TEST_P(StatusRegisterQueries, AskTheRegisterByItsKeyword) {
  fake.on(GetParam().query, std::string(GetParam().query, 3) + " 129\n");
  // The reply's 129 has the top bit of a byte set, so a driver that read it into a signed byte
  // would return -127 instead.
  ViInt32 value = -1;
  EXPECT_EQ(kelox_getStatusRegister(vi, GetParam().reg, &value), VI_SUCCESS);
  EXPECT_EQ(value, 129);
  EXPECT_EQ(fake.lines(), Lines{GetParam().query});
}

const RegisterQuery registerQueries[] = {
    {KELOX_REG_A, "ERAE?"},      {KELOX_REG_B, "ERBE?"},      {KELOX_REG_C, "ERCE?"},
    {KELOX_REG_A_EVENT, "ERA?"}, {KELOX_REG_B_EVENT, "ERB?"}, {KELOX_REG_C_EVENT, "ERC?"},
    {KELOX_REG_A_COND, "CRA?"},  {KELOX_REG_B_COND, "CRB?"},
};

// Tests are named by register number because GoogleTest does not allow the "?" of the query in a
// name. The numbers must therefore differ from row to row.
INSTANTIATE_TEST_SUITE_P(EveryRegister, StatusRegisterQueries, ::testing::ValuesIn(registerQueries),
                         [](const auto& info) { return std::to_string(info.param.reg); });

using StatusRegisters = DriverSession<>;

TEST_F(StatusRegisters, ReadWritesNothingOnAnInstrumentError) {
  // The reply holds a readable 4, yet value must stay -1: the status check comes before the output
  // is written.
  checkState(32);
  fake.on("ERA?", "ERA 4\n");
  ViInt32 value = -1;
  EXPECT_EQ(kelox_getStatusRegister(vi, KELOX_REG_A_EVENT, &value), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(fake.lines(), (Lines{"ERA?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
