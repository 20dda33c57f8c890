// kelox_actSeqStatus: which outputs are given, what the reply holds, and what
// each output holds afterwards (an untouched output keeps -1).
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViInt32 untouched = -1;
constexpr ViInt32 skip = -2;  // expected value meaning "pass NULL for this output"

struct StatusReply {
  const char* name;
  std::string reply;
  ViInt32 expected[4];  // sequenceStatus, sequenceNumber, repetition, step, or skip
  ViStatus status;
};
void PrintTo(const StatusReply& c, std::ostream* os) { *os << c.name; }

class SequenceStatusReplies : public DriverSession<::testing::TestWithParam<StatusReply>> {};

TEST_P(SequenceStatusReplies, FillTheGivenOutputsFromTheirOwnFields) {
  const StatusReply& c = GetParam();
  fake.on("SEQUENCE?", c.reply);
  ViInt32 outputs[4] = {untouched, untouched, untouched, untouched};
  ViInt32* given[4];
  for (int i = 0; i < 4; ++i) given[i] = c.expected[i] == skip ? nullptr : &outputs[i];

  EXPECT_EQ(kelox_actSeqStatus(vi, given[0], given[1], given[2], given[3]), c.status);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i], c.expected[i] == skip ? untouched : c.expected[i]);
  }
  EXPECT_EQ(fake.lines(), Lines{"SEQUENCE?"});
}

constexpr ViStatus interpreting = VI_ERROR_INSTR_INTERPRETING_RESPONSE;

const StatusReply statusReplies[] = {
    {"Running", "SEQUENCE RUN,3,1,2\n", {1, 3, 1, 2}, VI_SUCCESS},
    {"Ready", "SEQUENCE RDY,0,0,0\r\n", {0, 0, 0, 0}, VI_SUCCESS},
    {"Halted", "SEQUENCE HALT,4096,255,17\n", {2, 4096, 255, 17}, VI_SUCCESS},
    {"CommaRuns", "SEQUENCE ,RUN,,3,,,1,2,\n", {1, 3, 1, 2}, VI_SUCCESS},
    // A NULL output still takes its field.
    {"OnlyStep", "SEQUENCE RUN,3,1,2\n", {skip, skip, skip, 2}, VI_SUCCESS},
    {"OnlyRepetition", "SEQUENCE RUN,3,1,2\n", {skip, skip, 1, skip}, VI_SUCCESS},
    {"AllNull", "SEQUENCE RUN,3,1,2\n", {skip, skip, skip, skip}, VI_SUCCESS},
    // Field 1 is not examined when sequenceStatus is NULL.
    {"UnknownStateUnread", "SEQUENCE BUSY,3,1,2\n", {skip, 3, 1, 2}, VI_SUCCESS},
    // The lookup is exact: case and blanks count. It stores the keyword count.
    {"LowerCaseState", "SEQUENCE rdy,3,1,2\n", {3, untouched, untouched, untouched}, interpreting},
    {"StateWithBlank", "SEQUENCE RUN ,3,1,2\n", {3, untouched, untouched, untouched}, interpreting},
    // Missing fields matter only for given outputs.
    {"StepMissing", "SEQUENCE RUN,3,1\n", {1, 3, 1, untouched}, interpreting},
    {"StepMissingButNull", "SEQUENCE RUN,3,1\n", {1, 3, 1, skip}, VI_SUCCESS},
    {"OnlyStateGiven", "SEQUENCE HALT\n", {2, skip, skip, skip}, VI_SUCCESS},
    {"NumberMissingAfterNull", "SEQUENCE RUN,3\n", {skip, skip, untouched, skip}, interpreting},
    {"NotANumber", "SEQUENCE RUN,x,1,2\n", {1, untouched, untouched, untouched}, interpreting},
    // A reply without a value, or too long to take one from, has no fields.
    {"NoValue", "SEQUENCE\n", {untouched, untouched, untouched, untouched}, interpreting},
    {"NoValueAllNull", "SEQUENCE\n", {skip, skip, skip, skip}, interpreting},
    {"TooLongStateGiven",
     oversizedReply("SEQUENCE RUN,3,1,2,"),
     {untouched, skip, skip, skip},
     interpreting},
    {"TooLongStepGiven",
     oversizedReply("SEQUENCE RUN,3,1,2,"),
     {skip, skip, skip, untouched},
     interpreting},
    {"TooLongAllNull",
     oversizedReply("SEQUENCE RUN,3,1,2,"),
     {skip, skip, skip, skip},
     KELOX_WARNING_SMALL_BUFFER},
};

INSTANTIATE_TEST_SUITE_P(Replies, SequenceStatusReplies, ::testing::ValuesIn(statusReplies),
                         [](const auto& info) { return std::string(info.param.name); });

using SequenceStatus = DriverSession<>;

TEST_F(SequenceStatus, InstrumentErrorLeavesEveryOutputUnwritten) {
  checkState(32);
  fake.on("SEQUENCE?", "SEQUENCE RUN,3,1,2\n");
  ViInt32 state = untouched, number = untouched, repetition = untouched, step = untouched;
  EXPECT_EQ(kelox_actSeqStatus(vi, &state, &number, &repetition, &step),
            KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(state, untouched);
  EXPECT_EQ(number, untouched);
  EXPECT_EQ(repetition, untouched);
  EXPECT_EQ(step, untouched);
  EXPECT_EQ(fake.lines(), (Lines{"SEQUENCE?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
