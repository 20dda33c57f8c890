// The parameters of the exported functions as the description states them:
// each line is "@param[in|out] NAME" and its meaning (the setting's help
// where the description has one), with the range and unit, or the choices,
// taken from the tables the driver checks against.
#include "parameters.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fact_text.hpp"
#include "model/description.hpp"

namespace kelox::driver::model {
namespace {

using Lines = std::vector<std::string>;

// Comment lines of at most this many characters after the header's " * ";
// a long @param goes on in lines indented by four spaces.
constexpr std::size_t lineWidth = 97;

// Breaks the text at single spaces and appends the pieces to out. A word joins the current line
// while line, space and word together stay within lineWidth: after 90 characters a word of 6 still
// fits (97), one of 7 starts a new line. Empty text still adds one empty line.
void wrapInto(Lines& out, const std::string& text) {
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The check for an empty line keeps an overlong first word from pushing out a blank line ahead
    // of it. Words are not split, so one longer than the width makes a line that exceeds it.
    if (!line.empty() && line.size() + 1 + word.size() > lineWidth) {
      out.push_back(line);
      // Three spaces, not four: the line no longer counts as empty, so the next word brings its
      // own separating space, which completes the indent of four.
      line = "   ";
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  // The loop pushes a line only when the next word does not fit, so the last line is still pending
  // here.
  out.push_back(line);
}

// The other in() overloads end in this one. It adds the closing full stop, so the text must come
// without one.
std::string in(const char* name, const std::string& text) {
  return std::string("@param[in] ") + name + " " + text + ".";
}
// Takes the finished wording: callers of this two-argument form write "Receives" and the NULL rule
// themselves, which the form with a unit adds for them.
std::string out(const char* name, const std::string& text) {
  return std::string("@param[out] ") + name + " " + text + ".";
}

// An input of a real setting: its meaning, range and unit.
std::string in(const char* name, const char* meaning, const RealSetting& s) {
  return in(name, std::string(meaning) + ", " + range(s.range, s.unit));
}
// For parameters whose range and unit are held apart: a sequence step takes voltageRange, but the
// unit of voltageSetPoint.
std::string in(const char* name, const char* meaning, RealRange r, const char* unit) {
  return in(name, std::string(meaning) + ", " + range(r, unit));
}
// Whole-number parameters, such as a step memory or a repetition count, are printed without a
// unit.
std::string in(const char* name, const char* meaning, IntRange r) {
  return in(name, std::string(meaning) + ", " + range(r));
}
// An output of a real setting: its meaning and unit; required.
std::string out(const char* name, const char* meaning, const char* unit) {
  // The meaning follows "Receives", so it has to start in lower case with its article: "the limit"
  // becomes "Receives the limit, in UNIT; not NULL".
  return out(name, std::string("Receives ") + meaning + ", in " + unit + "; not NULL");
}

// The choices of a keyword parameter: by their constants when there are a
// few, as the constants' span otherwise; without a prefix (a read-only
// state) by value and the instrument's word.
std::string choices(std::span<const Keyword> keywords, const char* prefix, int firstValue = 0) {
  // Needs a prefix that is not null, since std::string cannot be built from a null pointer; the
  // branch for a null prefix returns before the first call.
  const auto constant = [&](std::size_t i) { return std::string(prefix) + keywords[i].name; };
  // The span must hold at least one keyword: with none, the subtraction would wrap round to the
  // largest size_t and the loops would read past the end.
  const std::size_t last = keywords.size() - 1;
  // Values are counted from the position in the table: five keywords with a firstValue of 1 give
  // "1 to 5". A table must therefore list its keywords in the order of their constants, without
  // gaps.
  const std::string values =
      std::to_string(firstValue) + " to " + std::to_string(firstValue + static_cast<int>(last));
  std::string text;
  // The first entry is tested before the last, so a single keyword gets no separator. Three
  // keywords with the words A, B and C give "0 (A), 1 (B) or 2 (C)".
  if (prefix == nullptr) {
    for (std::size_t i = 0; i <= last; ++i)
      text += (i == 0      ? ""
               : i == last ? " or "
                           : ", ") +
              std::to_string(firstValue + static_cast<int>(i)) + " (" + keywords[i].word + ")";
    return text;
  }
  // From five keywords on, only the two ends are named: six of them, counted from 0, end in "(0 to
  // 5)".
  if (keywords.size() > 4) return constant(0) + " to " + constant(last) + " (" + values + ")";
  // Up to four constants are named in full, as in "A, B or C (0 to 2)".
  for (std::size_t i = 0; i <= last; ++i)
    text += (i == 0 ? "" : i == last ? " or " : ", ") + constant(i);
  return text + " (" + values + ")";
}

// A setting's line of help from the description, as a parameter's meaning
// ("Voltage set point") or an output's ("the voltage set point").
std::string help(const char* setting) {
  const SettingDescription* d = findDescription(setting);
  // A setting name that the description lacks ends the whole program with status 1, so no region
  // is built around an empty meaning.
  if (d == nullptr) {
    std::fprintf(stderr, "kelox-describe: no setting \"%s\" in the description\n", setting);
    std::exit(1);
  }
  return d->help;
}
std::string Help(const char* setting) {
  std::string text = help(setting);
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}
std::string the(const char* setting) {
  const std::string text = help(setting);
  // rfind from position 0 can match only at the very start, so this is a prefix test. A help text
  // beginning with "what " is a clause and takes no article; others do, so that both read well
  // after "Receives".
  return text.rfind("what ", 0) == 0 ? text : "the " + text;
}

// limitType, with the commands of the window it picks.
std::string limitType(const RealSetting (&limits)[2]) {
  // The parameter is a reference to an array of exactly two, so a table of another size does not
  // compile. KELOX_MIN and KELOX_MAX serve as its indexes, and the lower limit has to stand at
  // KELOX_MIN.
  return in("limitType", std::string("KELOX_MIN for the lower limit (") + limits[KELOX_MIN].header +
                             "), KELOX_MAX for the upper one (" + limits[KELOX_MAX].header + ")");
}

// Names the registers from index 0 to last, which is an index and not a count. Below 3 the entries
// 0, 1 and last are spelled out, wording meant for last = 2: "X, Y or Z (0 to 2)". From 3 on only
// the two ends appear, as in "X to Z (0 to 5)".
std::string registers(std::size_t last) {
  std::string text = "KELOX_REG_" + std::string(statusRegisterNames[0].name);
  text += last < 3 ? ", " : " to ";
  if (last < 3) text += "KELOX_REG_" + std::string(statusRegisterNames[1].name) + " or ";
  return text + "KELOX_REG_" + statusRegisterNames[last].name + " (0 to " + std::to_string(last) +
         ")";
}

// The list is made on the first call and kept in a function-local static, so later calls return
// the same vector. Regions stand in the order of the add() calls, which has to follow the header's
// order.
const std::vector<ParameterRegion>& build() {
  static const std::vector<ParameterRegion> all = [] {
    std::vector<ParameterRegion> r;
    const auto add = [&r](const char* function, const Lines& params) {
      // Each parameter is wrapped separately, so every @param begins a line of its own. The name
      // built below is the region's key and must match the one used in the header.
      Lines lines;
      for (const std::string& param : params) wrapInto(lines, param);
      r.push_back({std::string("parameters of ") + function, std::move(lines)});
    };
    // Field 0 gives the range for both voltage thresholds and field 2 the one for both current
    // thresholds; the minimum and maximum of a pair are printed with the same range.
    const RealRange& thresholdU = minMaxThresholds.fields[0].range;
    const RealRange& thresholdI = minMaxThresholds.fields[2].range;
    // The thresholds by the signal functions that switch at them.
    const auto threshold = [](ViInt32 signal) {
      // The KELOX_SIGNAL_ constant is used as the table index, so signalFunctions must be in the
      // order of those constants.
      return std::string("Threshold of ") + signalFunctions[signal].word;
    };
    const auto thresholdOf = [](ViInt32 signal) {
      // The same word as in threshold(), but phrased to follow the "Receives" that out() puts in
      // front.
      return std::string("the ") + signalFunctions[signal].word + " threshold";
    };

    // Set points and limits.
    add("kelox_SetVoltageValue", {in("setVoltage", Help("voltage").c_str(), voltageSetPoint)});
    // The pointer from c_str() belongs to a temporary string that lives until the end of the full
    // statement. out() has copied the text into its result by then, so this holds for the other
    // Help() and the() arguments as well.
    add("kelox_GetVoltageValue", {out("setVoltage", the("voltage").c_str(), voltageSetPoint.unit)});
    // The value is documented with the range of the KELOX_MIN entry whichever limit limitType
    // picks. kelox_ConfigureVoltage, with a parameter for each limit, takes the range of each
    // entry.
    add("kelox_SetVoltageLimitValue",
        {limitType(voltageLimits), in("voltageValue", "The limit", voltageLimits[KELOX_MIN])});
    add("kelox_GetVoltageLimitValue",
        {limitType(voltageLimits),
         out("voltageValue", "the limit", voltageLimits[KELOX_MIN].unit)});
    add("kelox_SetCurrentValue", {in("setCurrent", Help("current").c_str(), currentSetPoint)});
    add("kelox_GetCurrentValue", {out("setCurrent", the("current").c_str(), currentSetPoint.unit)});
    add("kelox_SetCurrentLimitValue",
        {limitType(currentLimits), in("currentValue", "The limit", currentLimits[KELOX_MIN])});
    add("kelox_GetCurrentLimitValue",
        {limitType(currentLimits),
         out("currentValue", "the limit", currentLimits[KELOX_MIN].unit)});
    add("kelox_SetPowerValue", {in("setPower", Help("power").c_str(), powerSetPoint)});
    add("kelox_GetPowerValue", {out("setPower", the("power").c_str(), powerSetPoint.unit)});
    add("kelox_ConfigureVoltage",
        {in("setVoltage", "Set point", voltageSetPoint),
         in("voltageLimitLow", "Lower limit", voltageLimits[KELOX_MIN]),
         in("voltageLimitHigh", "Upper limit", voltageLimits[KELOX_MAX])});
    add("kelox_ConfigureCurrent",
        {in("setCurrent", "Set point", currentSetPoint),
         in("currentLimitLow", "Lower limit", currentLimits[KELOX_MIN]),
         in("currentLimitHigh", "Upper limit", currentLimits[KELOX_MAX])});

    // Protection.
    add("kelox_SetOvervoltageProtectionValue",
        {in("ovpLevel", Help("ovp.level").c_str(), overvoltageLevel)});
    add("kelox_GetOvervoltageProtectionValue",
        {out("ovpLevel", the("ovp.level").c_str(), overvoltageLevel.unit)});
    add("kelox_SetOvervoltageProtectionDelay",
        {in("ovpDelay", Help("ovp.delay").c_str(), overvoltageDelay)});
    add("kelox_GetOvervoltageProtectionDelay",
        {out("ovpDelay", the("ovp.delay").c_str(), overvoltageDelay.unit)});
    add("kelox_SetOvercurrentProtectionValue",
        {in("ocpLevel", Help("ocp.level").c_str(), overcurrentLevel)});
    add("kelox_GetOvercurrentProtectionValue",
        {out("ocpLevel", the("ocp.level").c_str(), overcurrentLevel.unit)});
    add("kelox_SetOvercurrentProtectionDelay",
        {in("ocpDelay", Help("ocp.delay").c_str(), overcurrentDelay)});
    add("kelox_GetOvercurrentProtectionDelay",
        {out("ocpDelay", the("ocp.delay").c_str(), overcurrentDelay.unit)});
    add("kelox_ConfigureOvervoltageProtection",
        {in("ovpLevel", Help("ovp.level").c_str(), overvoltageLevel),
         in("ovpDelay", Help("ovp.delay").c_str(), overvoltageDelay)});
    add("kelox_ConfigureOvercurrentProtection",
        {in("ocpLevel", Help("ocp.level").c_str(), overcurrentLevel),
         in("ocpDelay", Help("ocp.delay").c_str(), overcurrentDelay)});

    // Output and front panel.
    add("kelox_GetOutputMode",
        {out("outputMode", "Receives " + the("output_mode") + ": " + choices(outputModes, nullptr) +
                               "; not NULL")});
    add("kelox_SetPwrOnMode",
        {in("powerOnMode", Help("power_on_mode") + ": " + choices(powerOnModes, "KELOX_"))});
    add("kelox_GetPwrOnMode",
        {out("powerOnMode", "Receives " + choices(powerOnModes, "KELOX_") + "; not NULL")});
    // The two fields draw on different tables, so each needs its own list; the trigger inputs
    // below share one table, and the second just refers to the first.
    add("kelox_SetDisplayFunction",
        {in("displayA", "Field A: " + choices(displayAChoices, "KELOX_DISPLAY_")),
         in("displayB", "Field B: " + choices(displayBChoices, "KELOX_DISPLAY_"))});
    add("kelox_GetDisplayFunction",
        {out("displayA", "Receives field A's choice, as for kelox_SetDisplayFunction; not NULL"),
         out("displayB", "Receives field B's choice; not NULL")});
    // This table is counted from KELOX_FILTER_1MS instead of 0. The getter passes the same start,
    // or the two would print different numbers for one constant.
    add("kelox_SetMeasurementFilter",
        {in("filter", Help("measurement_filter") + ": " +
                          choices(filterChoices, "KELOX_FILTER_", KELOX_FILTER_1MS))});
    add("kelox_GetMeasurementFilter",
        {out("filter", "Receives the number the instrument reports, " +
                           choices(filterChoices, "KELOX_FILTER_", KELOX_FILTER_1MS) +
                           "; not NULL")});
    add("kelox_SetConstantCurrentRegulation",
        {in("regulation", Help("cc_regulation") + ": " + choices(regulations, "KELOX_CONSTANT_"))});
    add("kelox_GetConstantCurrentRegulation",
        {out("regulation", "Receives " + choices(regulations, "KELOX_CONSTANT_") + "; not NULL")});

    // Trigger, signal outputs and analog interface.
    add("kelox_ConfigureTriggerMode",
        {in("triggerMode1", "First trigger input: " + choices(triggerModes, "KELOX_TRIGGER_")),
         in("triggerMode2", "Second trigger input, the same choices")});
    add("kelox_GetTriggerMode",
        {out("triggerMode1", "Receives the first trigger mode, a KELOX_TRIGGER_ value; not NULL"),
         out("triggerMode2", "Receives the second; not NULL")});
    add("kelox_ConfigureSignalFunction",
        {in("signal1", "Signal output 1: " + choices(signalFunctions, "KELOX_SIGNAL_")),
         in("signal2", "Signal output 2, the same choices"),
         in("signal3", "Signal output 3, the same choices")});
    add("kelox_GetSignalFunction",
        {out("signal1", "Receives signal output 1's function, a KELOX_SIGNAL_ value; not NULL"),
         out("signal2", "Receives signal output 2's; not NULL"),
         out("signal3", "Receives signal output 3's; not NULL")});
    add("kelox_SetAnalogInterfaceState",
        {in("uext", "Voltage input: " + choices(analogInputs, "KELOX_ANALOG_")),
         in("iext", "Current input, the same choices")});
    add("kelox_GetAnalogInterfaceState",
        {out("uext", "Receives the voltage input's state, a KELOX_ANALOG_ value; not NULL"),
         out("iext", "Receives the current input's; not NULL")});
    add("kelox_ConfigureSignalOutputState",
        {in("uext", "Voltage input: " + choices(analogInputs, "KELOX_ANALOG_")),
         in("iext", "Current input, the same choices")});

    // Sequencer.
    add("kelox_SetSeqRepetition",
        {in("sequenceRepetition", Help("sequence.repetition").c_str(), seqRepetition.range)});
    add("kelox_GetSeqRepetition",
        {out("sequenceRepetition", "Receives " + the("sequence.repetition") + "; not NULL")});
    // Passing the whole setting selects the overload that prints a unit; the repetition count
    // above passes only its integer range and gets none.
    add("kelox_SetSeqDefaultTime",
        {in("defaultTime", Help("sequence.default_time").c_str(), seqDefaultTime)});
    add("kelox_GetSeqDefaultTime",
        {out("defaultTime", the("sequence.default_time").c_str(), seqDefaultTime.unit)});
    add("kelox_actSendSeqTrigger", {in("sequenceControl", choices(seqControls, "KELOX_SEQTRIG_"))});
    // The ranges are those of a single step, while the units are borrowed from the matching set
    // points and the default time.
    add("kelox_ConfigureSeqStep",
        {in("storageNumber", "Step memory", sequenceStepRange),
         in("setVoltage", "Voltage of the step", voltageRange, voltageSetPoint.unit),
         in("setCurrent", "Current of the step", currentRange, currentSetPoint.unit),
         in("setTime", "Time of the step", sequenceTimeRange, seqDefaultTime.unit),
         in("setFunction", "What the step does: " + choices(seqFunctions, "KELOX_SEQFUNC_"))});
    // Field 0 of seqRange is the start and field 1 the stop, here and in
    // kelox_ConfigureSeqSettings.
    add("kelox_SetSeqRange", {in("startIndex", "First step of a run", seqRange.fields[0].range),
                              in("stopIndex", "Last step of a run", seqRange.fields[1].range)});
    add("kelox_GetSeqRange", {out("startIndex", "Receives the first step of a run; not NULL"),
                              out("stopIndex", "Receives the last step; not NULL")});
    add("kelox_ConfigureSeqSettings",
        {in("startIndex", "First step of a run", seqRange.fields[0].range),
         in("stopIndex", "Last step of a run", seqRange.fields[1].range),
         in("sequenceRepetition", Help("sequence.repetition").c_str(), seqRepetition.range),
         in("defaultTime", Help("sequence.default_time").c_str(), seqDefaultTime)});
    // The one output here that may be NULL, so it uses the two-argument out() and states the rule
    // itself.
    add("kelox_actSeqStatus",
        {out("sequenceStatus",
             "Receives the run state, " + choices(seqStates, nullptr) + "; may be NULL")});

    // Measurements and min/max capture.
    add("kelox_measOutVolt",
        {out("outputVoltage", "the measured output voltage", outputVoltage.unit)});
    add("kelox_measOutCurr",
        {out("outputCurrent", "the measured output current", outputCurrent.unit)});
    add("kelox_measOutPower", {out("outputPower", "the measured output power", outputPower.unit)});
    // Each parameter is tied to the signal function that switches at it: the minimums to ULOW and
    // ILOW, the maximums to UHIG and IHIG. A swapped constant would still compile and describe the
    // wrong threshold.
    add("kelox_ConfigureMinMax",
        {in("minVoltage", threshold(KELOX_SIGNAL_ULOW).c_str(), thresholdU, voltageSetPoint.unit),
         in("maxVoltage", threshold(KELOX_SIGNAL_UHIG).c_str(), thresholdU, voltageSetPoint.unit),
         in("minCurrent", threshold(KELOX_SIGNAL_ILOW).c_str(), thresholdI, currentSetPoint.unit),
         in("maxCurrent", threshold(KELOX_SIGNAL_IHIG).c_str(), thresholdI, currentSetPoint.unit)});
    add("kelox_SetMinMaxValues",
        {in("minVoltage", threshold(KELOX_SIGNAL_ULOW).c_str(), thresholdU, voltageSetPoint.unit),
         in("maxVoltage", threshold(KELOX_SIGNAL_UHIG).c_str(), thresholdU, voltageSetPoint.unit),
         in("minCurrent", threshold(KELOX_SIGNAL_ILOW).c_str(), thresholdI, currentSetPoint.unit),
         in("maxCurrent", threshold(KELOX_SIGNAL_IHIG).c_str(), thresholdI, currentSetPoint.unit)});
    add("kelox_GetMinMaxValues",
        {out("minVoltage", thresholdOf(KELOX_SIGNAL_ULOW).c_str(), voltageSetPoint.unit),
         out("maxVoltage", thresholdOf(KELOX_SIGNAL_UHIG).c_str(), voltageSetPoint.unit),
         out("minCurrent", thresholdOf(KELOX_SIGNAL_ILOW).c_str(), currentSetPoint.unit),
         out("maxCurrent", thresholdOf(KELOX_SIGNAL_IHIG).c_str(), currentSetPoint.unit)});

    // Utility functions.
    add("kelox_SetStatusRegister",
        {in("reg", "Enable register: " + registers(lastWritableRegister)),
         in("enable", "Its bits", enableRegisterRange)});
    // Reading covers the whole table, so the last index is its size minus one;
    // kelox_SetStatusRegister above stops at lastWritableRegister.
    add("kelox_getStatusRegister",
        {in("reg", "Register: " + registers(std::size(statusRegisterNames) - 1))});
    add("kelox_SaveSetup", {in("userSetup", "Setup memory", saveSetup.range)});
    add("kelox_RecallSetup", {in("setupNumber", "Setup memory", recallSetup.range)});
    return r;
  }();
  return all;
}

}  // namespace

// The reference is to build()'s static vector, so it stays valid until the program exits and
// callers must not free it.
const std::vector<ParameterRegion>& parameterRegions() { return build(); }

}  // namespace kelox::driver::model
