// A stored sequence run as kelox_actSeqStatus reports it, from "RUN" through
// its steps and passes to "RDY", with the output following the steps.
#include <chrono>
#include <thread>

#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

constexpr ViInt32 ready = 0, running = 1, halted = 2;
constexpr int conditionSequenceRunning = 16;

struct SeqStatus {
  ViInt32 state, number, repetition, step;
  bool operator==(const SeqStatus&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SeqStatus& s) {
  return os << "{" << s.state << "," << s.number << "," << s.repetition << "," << s.step << "}";
}

SeqStatus status(ViSession vi) {
  SeqStatus s{-1, -1, -1, -1};
  EXPECT_STATUS(VI_SUCCESS, kelox_actSeqStatus(vi, &s.state, &s.number, &s.repetition, &s.step));
  return s;
}

double measuredVolts(ViSession vi) {
  ViReal64 volts = -1.0;
  EXPECT_STATUS(VI_SUCCESS, kelox_measOutVolt(vi, &volts));
  return volts;
}

// Steps 11 and 12 (5 V and 10 V, one second each), run twice.
void storeTwoStepsTwice(ViSession vi) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqStep(vi, 11, 5.0, 2.0, 1.0, KELOX_SEQFUNC_NF));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqStep(vi, 12, 10.0, 2.0, 1.0, KELOX_SEQFUNC_NF));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqSettings(vi, 11, 12, 1, 1.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureOutputState(vi, VI_TRUE));
}

TEST_P(FlowTest, SequenceRunsItsStepsAndPassesToReady) {
  ASSERT_NO_FATAL_FAILURE(storeTwoStepsTwice(vi));
  ViInt32 start = -1, stop = -1, repetition = -1;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetSeqRange(vi, &start, &stop));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetSeqRepetition(vi, &repetition));
  EXPECT_EQ(start, 11);
  EXPECT_EQ(stop, 12);
  EXPECT_EQ(repetition, 1);
  EXPECT_EQ(status(vi), (SeqStatus{ready, 0, 0, 0}));

  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_GO));
  ViInt32 condition = -1;
  EXPECT_STATUS(VI_SUCCESS, kelox_getStatusRegister(vi, KELOX_REG_B_COND, &condition));
  EXPECT_EQ(condition & conditionSequenceRunning, conditionSequenceRunning);

  // Half-way into each step, never on a step's edge.
  struct Point {
    double advance;
    SeqStatus status;
    double volts;
  };
  const Point points[] = {
      {0.5, {running, 11, 1, 1}, 5.0}, {1.0, {running, 12, 1, 2}, 10.0},
      {1.0, {running, 11, 2, 1}, 5.0}, {1.0, {running, 12, 2, 2}, 10.0},
      {1.0, {ready, 0, 0, 0}, 10.0},  // the last step's set point stays
  };
  for (const Point& p : points) {
    advance(p.advance);
    EXPECT_EQ(status(vi), p.status);
    EXPECT_EQ(measuredVolts(vi), p.volts);
  }
  EXPECT_STATUS(VI_SUCCESS, kelox_getStatusRegister(vi, KELOX_REG_B_COND, &condition));
  EXPECT_EQ(condition & conditionSequenceRunning, 0);
}

TEST_P(FlowTest, SequenceHoldsStepsAndStops) {
  ASSERT_NO_FATAL_FAILURE(storeTwoStepsTwice(vi));
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_GO));
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_HOLD));
  advance(5.0);  // a held run does not move
  EXPECT_EQ(status(vi), (SeqStatus{halted, 11, 1, 1}));
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_STEP));
  EXPECT_EQ(status(vi), (SeqStatus{halted, 12, 1, 2}));
  // The sequencer drives the set point while it holds a run.
  EXPECT_STATUS(KELOX_ERROR_INSTRUMENT_ERROR, kelox_SetVoltageValue(vi, 3.0));
  EXPECT_EQ(errorNumber(), 204);
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_GO));
  EXPECT_EQ(status(vi), (SeqStatus{running, 12, 1, 2}));
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_STOP));
  EXPECT_EQ(status(vi), (SeqStatus{ready, 0, 0, 0}));
  EXPECT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 3.0));
}

// In real time, as the demo runs it: ten simulated seconds pass in about one
// real second. Polled with a generous bound; nothing is timed.
TEST_P(FlowTest, SequenceInRealTimeGoesFromRunToReady) {
  open({"--time-scale", "10"});
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqStep(vi, 1, 5.0, 2.0, 5.0, KELOX_SEQFUNC_NF));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqStep(vi, 2, 10.0, 2.0, 5.0, KELOX_SEQFUNC_NF));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureSeqSettings(vi, 1, 2, 0, 1.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_GO));
  EXPECT_EQ(status(vi).state, running);

  SeqStatus last = status(vi);
  for (int polls = 0; polls < 600 && last.state != ready; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    last = status(vi);
  }
  EXPECT_EQ(last, (SeqStatus{ready, 0, 0, 0}));
}

}  // namespace
}  // namespace kelox::flows
