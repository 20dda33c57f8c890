// The commands with their own shape: output, measurements, min/max, the
// sequencer, status registers, setups and the common commands.
#include <array>
#include <string>

#include "command_line.hpp"
#include "command_table.hpp"
#include "identity.hpp"
#include "keyword_tables.hpp"
#include "number_text.hpp"

namespace kelox::sim {

namespace {

using SetFn = Error (*)(Instrument&, std::string_view);
using QueryFn = std::string (*)(Instrument&);

// One row per header, turned into a Handler by findOtherCommand. Plain function pointers suffice
// since no row needs captured state.
struct OtherCommand {
  std::string_view header;
  SetFn set;      // nullptr: answers only
  QueryFn query;  // nullptr: no query
  bool takesValue = true;
  bool bareReply = false;
};

std::string volts(double v) { return formatFixed(v, 3); }
std::string amps(double a) { return formatFixed(a, 3); }
std::string watts(double w) { return formatFixed(w, 1); }

Error setOutput(Instrument& in, std::string_view value) {
  const auto on = readSwitch(value);
  if (!on) return Error::noSuchChoice;
  // Switching on clears both trip marks. With a protection delay of 0 and its level exceeded,
  // settle trips it again at once, so OUTPUT ON succeeds and OUTPUT? then answers OFF.
  in.setOutput(*on);
  return Error::none;
}

// RST starts a new record without changing on or off. While capture is on, settle takes the
// present output as the first sample, so UMIN and UMAX are equal right after it. ON while already
// on keeps the record.
Error setMinMax(Instrument& in, std::string_view value) {
  if (value == "RST") {
    in.minMaxReset();
    return Error::none;
  }
  const auto on = readSwitch(value);
  if (!on) return Error::noSuchChoice;
  in.minMaxState(*on);
  return Error::none;
}

// UI_C_SET U min, U max, I min, I max: the thresholds of the U_LO, U_HI,
// I_LO and I_HI signals and of condition register B.
Error setThresholds(Instrument& in, std::string_view value) {
  const auto fields = splitFields(value);
  if (fields.size() != 4) return Error::badSyntax;
  constexpr std::array<double, 4> max{60.0, 60.0, 180.0, 180.0};
  // Values gather in a local array, so one bad field changes nothing: 0,70,0,10 fails on 70 > 60
  // and the old thresholds stay.
  std::array<double, 4> t{};
  for (std::size_t i = 0; i < 4; ++i)
    if (Error e = readRealIn(fields[i], 0.0, max[i], t[i]); e != Error::none) return e;
  in.settings.thresholds = t;
  in.settle();
  return Error::none;
}

std::string queryThresholds(Instrument& in) {
  const auto& t = in.settings.thresholds;
  return volts(t[0]) + "," + volts(t[1]) + "," + amps(t[2]) + "," + amps(t[3]);
}

// Syntax and range come first, then the order, and only then the run state, so a reversed pair
// sent during a run gives startAfterStop, not sequencerBusy. Equal start and stop are allowed.
Error setRunRange(Instrument& in, std::string_view value) {
  const auto fields = splitFields(value);
  if (fields.size() != 2) return Error::badSyntax;
  long start = 0, stop = 0;
  if (Error e = readIntegerIn(fields[0], 1, sequenceSteps, start); e != Error::none) return e;
  if (Error e = readIntegerIn(fields[1], 1, sequenceSteps, stop); e != Error::none) return e;
  if (start > stop) return Error::startAfterStop;
  if (in.sequencer.active()) return Error::sequencerBusy;
  in.settings.seqStart = static_cast<int>(start);
  in.settings.seqStop = static_cast<int>(stop);
  return Error::none;
}

// STORE n,U,I,t,FUNC; the function CLR empties the step.
Error storeStep(Instrument& in, std::string_view value) {
  const auto fields = splitFields(value);
  if (fields.size() != 5) return Error::badSyntax;
  long n = 0;
  SequenceStep step;
  // The fields are checked even for CLR, so emptying step 3 still needs a valid voltage, current
  // and time, as in STORE 3,0,0,1,CLR.
  if (Error e = readIntegerIn(fields[0], 1, sequenceSteps, n); e != Error::none) return e;
  if (Error e = readRealIn(fields[1], 0.0, 60.0, step.volts); e != Error::none) return e;
  if (Error e = readRealIn(fields[2], 0.0, 180.0, step.amperes); e != Error::none) return e;
  if (Error e = readRealIn(fields[3], 0.001, 65.535, step.seconds); e != Error::none) return e;
  const auto function = keywordIndex(seqFunctionKeywords, fields[4]);
  if (!function) return Error::noSuchChoice;
  step.function = *function;
  // Steps count from 1 in the command and from 0 in the array: step 3 is steps[2]. Function 0
  // stores a default step, dropping the numbers sent with it.
  in.sequencer.steps[static_cast<std::size_t>(n - 1)] = step.function == 0 ? SequenceStep{} : step;
  return Error::none;
}

Error controlSequence(Instrument& in, std::string_view value) {
  const auto keyword = keywordIndex(seqControlKeywords, value);
  if (!keyword) return Error::noSuchChoice;
  return in.sequenceControl(*keyword);
}

std::string querySequence(Instrument& in) {
  const Sequencer& q = in.sequencer;
  // The state value indexes the keyword list, so RunState and seqStatusKeywords must keep the same
  // order.
  return std::string(seqStatusKeywords[static_cast<std::size_t>(q.state)]) + "," +
         std::to_string(q.storage) + "," + std::to_string(q.pass) + "," +
         std::to_string(q.position);
}

// Memory numbers run from 1; save and recall subtract 1 for the array, so 0 has to be refused
// here.
Error memoryNumber(std::string_view value, long& n) {
  return readIntegerIn(value, 1, setupMemories, n);
}

Error saveSetup(Instrument& in, std::string_view value) {
  long n = 0;
  if (Error e = memoryNumber(value, n); e != Error::none) return e;
  // Copies settings alone: output state, stored steps, power-on mode and enable masks are not part
  // of a setup.
  in.save(static_cast<int>(n));
  return Error::none;
}

Error recallSetup(Instrument& in, std::string_view value) {
  long n = 0;
  if (Error e = memoryNumber(value, n); e != Error::none) return e;
  // Recall replaces all settings, including the set points a run drives and the run range, so it
  // is refused while the sequencer is active.
  if (in.sequencer.active()) return Error::sequencerBusy;
  in.recall(static_cast<int>(n));
  return Error::none;
}

std::string identify(Instrument&) {
  return std::string(manufacturer) + "," + std::string(modelName) + "," +
         std::string(serialNumber) + "," + std::string(firmwareRevision);
}

// CRA and CRB show present conditions and can be read repeatedly; ERA, ERB, ERC, ERROR and *ESR
// clear what they return, so a second read gives 0 unless something new happened. A new row needs
// the array size raised too.
const std::array<OtherCommand, 27> otherCommands{{
    {"OUTPUT", setOutput, [](Instrument& in) { return std::string(in.outputOn ? "ON" : "OFF"); }},
    {"MODE", nullptr,
     [](Instrument& in) {
       return std::string(outputModeKeywords[static_cast<std::size_t>(in.measurement().mode)]);
     }},
    {"UOUT", nullptr, [](Instrument& in) { return volts(in.measurement().volts); }},
    {"IOUT", nullptr, [](Instrument& in) { return amps(in.measurement().amperes); }},
    {"POUT", nullptr, [](Instrument& in) { return watts(in.measurement().watts); }},
    {"MINMAX", setMinMax, [](Instrument& in) { return std::string(in.capture.on ? "ON" : "OFF"); }},
    {"UMIN", nullptr, [](Instrument& in) { return volts(in.capture.voltsMin); }},
    {"UMAX", nullptr, [](Instrument& in) { return volts(in.capture.voltsMax); }},
    {"IMIN", nullptr, [](Instrument& in) { return amps(in.capture.ampsMin); }},
    {"IMAX", nullptr, [](Instrument& in) { return amps(in.capture.ampsMax); }},
    {"UI_C_SET", setThresholds, queryThresholds},
    {"START_STOP", setRunRange,
     [](Instrument& in) {
       return std::to_string(in.settings.seqStart) + "," + std::to_string(in.settings.seqStop);
     }},
    {"STORE", storeStep, nullptr},
    {"SEQUENCE", controlSequence, querySequence},
    {"CRA", nullptr, [](Instrument& in) { return std::to_string(in.conditionA()); }},
    {"CRB", nullptr, [](Instrument& in) { return std::to_string(in.conditionB()); }},
    {"ERA", nullptr, [](Instrument& in) { return std::to_string(in.takeEvent(0)); }},
    {"ERB", nullptr, [](Instrument& in) { return std::to_string(in.takeEvent(1)); }},
    {"ERC", nullptr, [](Instrument& in) { return std::to_string(in.takeEvent(2)); }},
    {"ERROR", nullptr,
     [](Instrument& in) { return std::to_string(static_cast<int>(in.takeError())); }},
    {"*ESR", nullptr, [](Instrument& in) { return std::to_string(in.takeEsr()); }, true, true},
    {"*IDN", nullptr, identify},
    {"*TST", nullptr, [](Instrument&) { return std::string("0"); }},
    {"*RST",
     [](Instrument& in, std::string_view) {
       // Puts back default settings and switches the output off; stored steps, saved setups and
       // enable masks stay.
       in.reset();
       return Error::none;
     },
     nullptr, false},
    {"*CLS",
     [](Instrument& in, std::string_view) {
       // Leaves the enable masks alone. A condition that is still on is not latched again until it
       // has gone off and come back.
       in.clearStatus();
       return Error::none;
     },
     nullptr, false},
    {"*SAV", saveSetup, nullptr},
    {"*RCL", recallSetup, nullptr},
}};

}  // namespace

std::optional<Handler> findOtherCommand(std::string_view header) {
  const OtherCommand* row = findRow(otherCommands, header);
  if (row == nullptr) return std::nullopt;
  Handler h;
  // A null pointer leaves the std::function empty, which marks that direction as unsupported: UOUT
  // cannot be set and STORE cannot be queried.
  if (row->set) h.set = row->set;
  if (row->query) h.query = row->query;
  h.takesValue = row->takesValue;
  h.bareReply = row->bareReply;
  return h;
}

}  // namespace kelox::sim
