// Repetition, default time, run range and run control: the lines sent, the
// arguments refused, the range read back and the composite's order and blame.
#include <functional>
#include <limits>
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Adds nothing to its base; it gives the two tables, setters and composites, one suite name, so
// the single test body runs for the rows of both.
class SequenceSetters : public ExchangeTest {};

// An error status does not always mean silence. A setter row that is refused expects no line, but
// a composite row such as DefaultTimeRefused expects PARAMETER5 and still lists "REPETITION 3",
// sent by the step before.
TEST_P(SequenceSetters, SendExactlyTheLinesOrNothing) { expectExchange(); }

// NaN compares false with both limits, so a check written as "below the minimum or above the
// maximum" would let it through. The DefaultTimeNaN row holds the driver to refusing it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Rows sit on both sides of each limit: repetition 0 to 255, default time 0.001 to 65.535, range
// index 1 to 4096. Start and stop are limited one by one and not against each other, so 10,5 is
// sent as it stands. RangeStartZero passes 0 and 4097, both out of range, and expects the blame on
// parameter 2, the earlier one.
const Exchange setters[] = {
    {"RepetitionZero",
     [](ViSession vi) { return kelox_SetSeqRepetition(vi, 0); },
     VI_SUCCESS,
     {"REPETITION 0"}},
    {"RepetitionMax",
     [](ViSession vi) { return kelox_SetSeqRepetition(vi, 255); },
     VI_SUCCESS,
     {"REPETITION 255"}},
    {"RepetitionNegative",
     [](ViSession vi) { return kelox_SetSeqRepetition(vi, -1); },
     VI_ERROR_PARAMETER2,
     {}},
    {"RepetitionAboveMax",
     [](ViSession vi) { return kelox_SetSeqRepetition(vi, 256); },
     VI_ERROR_PARAMETER2,
     {}},
    {"DefaultTimeMin",
     [](ViSession vi) { return kelox_SetSeqDefaultTime(vi, 0.001); },
     VI_SUCCESS,
     {"TDEF 0.001000"}},
    {"DefaultTimeMax",
     [](ViSession vi) { return kelox_SetSeqDefaultTime(vi, 65.535); },
     VI_SUCCESS,
     {"TDEF 65.535000"}},
    {"DefaultTimeZero",
     [](ViSession vi) { return kelox_SetSeqDefaultTime(vi, 0.0); },
     VI_ERROR_PARAMETER2,
     {}},
    {"DefaultTimeAboveMax",
     [](ViSession vi) { return kelox_SetSeqDefaultTime(vi, 65.536); },
     VI_ERROR_PARAMETER2,
     {}},
    {"DefaultTimeNaN",
     [](ViSession vi) { return kelox_SetSeqDefaultTime(vi, nan); },
     VI_ERROR_PARAMETER2,
     {}},
    {"RangeBounds",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 1, 4096); },
     VI_SUCCESS,
     {"START_STOP 1,4096"}},
    {"RangeReversed",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 10, 5); },
     VI_SUCCESS,
     {"START_STOP 10,5"}},
    {"RangeStartZero",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 0, 4097); },
     VI_ERROR_PARAMETER2,
     {}},
    {"RangeStartAboveLast",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 4097, 1); },
     VI_ERROR_PARAMETER2,
     {}},
    {"RangeStopZero",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 1, 0); },
     VI_ERROR_PARAMETER3,
     {}},
    {"RangeStopAboveLast",
     [](ViSession vi) { return kelox_SetSeqRange(vi, 4096, 4097); },
     VI_ERROR_PARAMETER3,
     {}},
    {"TriggerGo",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_GO); },
     VI_SUCCESS,
     {"SEQUENCE GO"}},
    {"TriggerStart",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_START); },
     VI_SUCCESS,
     {"SEQUENCE STRT"}},
    {"TriggerStop",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_STOP); },
     VI_SUCCESS,
     {"SEQUENCE STOP"}},
    {"TriggerStep",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_STEP); },
     VI_SUCCESS,
     {"SEQUENCE STEP"}},
    {"TriggerHold",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_HOLD); },
     VI_SUCCESS,
     {"SEQUENCE HOLD"}},
    {"TriggerNegative",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, -1); },
     VI_ERROR_PARAMETER2,
     {}},
    {"TriggerPastTable",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, 5); },
     VI_ERROR_PARAMETER2,
     {}},
    {"GetRepetitionNull",
     [](ViSession vi) { return kelox_GetSeqRepetition(vi, nullptr); },
     VI_ERROR_PARAMETER2,
     {}},
    {"GetDefaultTimeNull",
     [](ViSession vi) { return kelox_GetSeqDefaultTime(vi, nullptr); },
     VI_ERROR_PARAMETER2,
     {}},
};

// GoogleTest needs names that are unique within an instantiation and made of letters, digits or
// underscores, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Lines, SequenceSetters, ::testing::ValuesIn(setters),
                         [](const auto& info) { return std::string(info.param.name); });

// Repetition, then default time, then range; a refused argument stops the
// composite after the lines of the earlier steps and is blamed at its own
// position.
const Exchange composites[] = {
    {"AllGood",
     [](ViSession vi) { return kelox_ConfigureSeqSettings(vi, 1, 20, 3, 0.5); },
     VI_SUCCESS,
     {"REPETITION 3", "TDEF 0.500000", "START_STOP 1,20"}},
    {"RepetitionRefused",
     [](ViSession vi) { return kelox_ConfigureSeqSettings(vi, 0, 0, 256, 0.0); },
     VI_ERROR_PARAMETER4,
     {}},
    {"DefaultTimeRefused",
     [](ViSession vi) { return kelox_ConfigureSeqSettings(vi, 0, 0, 3, 0.0); },
     VI_ERROR_PARAMETER5,
     {"REPETITION 3"}},
    {"StartRefused",
     [](ViSession vi) { return kelox_ConfigureSeqSettings(vi, 0, 0, 3, 0.5); },
     VI_ERROR_PARAMETER2,
     {"REPETITION 3", "TDEF 0.500000"}},
    {"StopRefused",
     [](ViSession vi) { return kelox_ConfigureSeqSettings(vi, 1, 4097, 3, 0.5); },
     VI_ERROR_PARAMETER3,
     {"REPETITION 3", "TDEF 0.500000"}},
};

// Arguments come as start, stop, repetition, time, but the lines go out in another order. With 0,
// 0, 3, 0.0 the range is bad too, yet the time is reached first, so the status is PARAMETER5 and
// only "REPETITION 3" is sent.
INSTANTIATE_TEST_SUITE_P(ConfigureSeqSettings, SequenceSetters, ::testing::ValuesIn(composites),
                         [](const auto& info) { return std::string(info.param.name); });

using SequenceSettings = DriverSession<>;

// An error reported by the instrument ends the composite just as a refused argument does, though
// here every argument is in range.
TEST_F(SequenceSettings, ConfigureStopsAtTheFirstInstrumentError) {
  checkState();
  // The two replies are used in this order: 0 lets the repetition step pass, and 16 fails the next
  // one.
  fake.once("*ESR?", "0\n");
  fake.once("*ESR?", "16\n");  // the default time is rejected
  EXPECT_EQ(kelox_ConfigureSeqSettings(vi, 1, 20, 3, 0.5), KELOX_ERROR_INSTRUMENT_ERROR);
  // No "START_STOP 1,20" may follow the second "*ESR?". The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(fake.lines(), (Lines{"REPETITION 3", "*ESR?", "TDEF 0.500000", "*ESR?"}));
}

// The two replies differ on purpose: one ends in CR LF, the other has a number with no leading
// zero.
TEST_F(SequenceSettings, GettersReadTheValueText) {
  fake.on("REPETITION?", "REPETITION 3\r\n");
  fake.on("TDEF?", "TDEF .5\n");
  ViInt32 repetition = -1;
  ViReal64 defaultTime = -1.0;
  EXPECT_EQ(kelox_GetSeqRepetition(vi, &repetition), VI_SUCCESS);
  EXPECT_EQ(kelox_GetSeqDefaultTime(vi, &defaultTime), VI_SUCCESS);
  EXPECT_EQ(repetition, 3);
  // Exact comparison is fine here because 0.5 has an exact binary form; a value such as 0.1 would
  // need more care.
  EXPECT_EQ(defaultTime, 0.5);
  EXPECT_EQ(fake.lines(), (Lines{"REPETITION?", "TDEF?"}));
}

// kelox_GetSeqRange: the reply, the status and what each output holds after
// (untouched outputs keep -1).
struct RangeReply {
  const char* name;
  std::string reply;
  ViStatus status;
  // Expected values after the call, also when the status is an error; -1 means the output was not
  // written.
  ViInt32 start, stop;
};
// GoogleTest finds this by the argument's namespace, so it must stay beside RangeReply. Without it
// a failure would print the struct as raw bytes.
void PrintTo(const RangeReply& c, std::ostream* os) { *os << c.name; }

// The template argument supplies the parameter support, so GetParam() works next to vi and fake.
class SequenceRangeReplies : public DriverSession<::testing::TestWithParam<RangeReply>> {};

TEST_P(SequenceRangeReplies, FillTheOutputsFieldByField) {
  fake.on("START_STOP?", GetParam().reply);
  ViInt32 start = -1, stop = -1;
  EXPECT_EQ(kelox_GetSeqRange(vi, &start, &stop), GetParam().status);
  EXPECT_EQ(start, GetParam().start);
  EXPECT_EQ(stop, GetParam().stop);
  // One query whatever the reply: an unreadable answer is not asked for again.
  EXPECT_EQ(fake.lines(), Lines{"START_STOP?"});
}

// Fields are stored as they are read, so an error can leave a half-filled result: "7,end" gives
// start 7 and stop -1. After "x,9" the 9 is not stored either, since reading ends at the first bad
// field. Runs of commas count as one separator, so ",,3,,,4096," yields 3 and 4096. The oversized
// reply begins with a readable 1,2, yet neither number is stored.
const RangeReply rangeReplies[] = {
    {"TwoFields", "START_STOP 1,20\n", VI_SUCCESS, 1, 20},
    {"CommaRuns", "START_STOP ,,3,,,4096,\r\n", VI_SUCCESS, 3, 4096},
    {"BlanksBeforeNumbers", "START_STOP 5, 9\n", VI_SUCCESS, 5, 9},
    {"StopMissing", "START_STOP 7\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, 7, -1},
    {"StopNotANumber", "START_STOP 7,end\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, 7, -1},
    {"StartNotANumber", "START_STOP x,9\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1, -1},
    {"NoValue", "START_STOP\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1, -1},
    {"TooLong", oversizedReply("START_STOP 1,2"), VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Replies, SequenceRangeReplies, ::testing::ValuesIn(rangeReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceSettings, GetRangeRefusesNullOutputsBeforeAnyIo) {
  ViInt32 index = -1;
  EXPECT_EQ(kelox_GetSeqRange(vi, nullptr, &index), VI_ERROR_PARAMETER2);
  EXPECT_EQ(kelox_GetSeqRange(vi, &index, nullptr), VI_ERROR_PARAMETER3);
  // With both outputs null, the first one is blamed.
  EXPECT_EQ(kelox_GetSeqRange(vi, nullptr, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(fake.lines(), Lines{});
}

// Unlike an unreadable field, an instrument error leaves both outputs alone, even though the reply
// "1,20" could be read in full.
TEST_F(SequenceSettings, GetRangeWritesNothingWhenTheQueryFails) {
  checkState(32);
  fake.on("START_STOP?", "START_STOP 1,20\n");
  ViInt32 start = -1, stop = -1;
  EXPECT_EQ(kelox_GetSeqRange(vi, &start, &stop), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(stop, -1);
  // The status query comes after the range query, so the outputs may be filled only once "*ESR?"
  // has been answered without an error.
  EXPECT_EQ(fake.lines(), (Lines{"START_STOP?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
