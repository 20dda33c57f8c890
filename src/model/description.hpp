// The instrument as its front ends show it: every setting under the one name
// the kelox tool, its panel, the Python package and the settings document
// give it, with its fields (kind, unit, choices, range, all read from the
// tables of supply_tables.hpp) and a line of help; and the instrument's error
// numbers with their meanings. Header-only and constant, so that C++ reads it
// directly; the Python package's copy (python/kelox/_description.py) is
// generated from it by tools/describe and checked against it by a test.
//
// Times are in seconds everywhere: the driver sends and reads seconds, the
// tool and the panel show "s", Python takes float seconds.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/exchange.hpp"
#include "model/supply_tables.hpp"

namespace kelox::driver::model {

enum class FieldKind { real, onOff, keyword, integer };

// One value of a setting, in the order the tool and Python take them.
struct FieldDescription {
  const char* name;
  FieldKind kind;
  const char* unit = "";                   // real: "V", "A", "W" or "s"
  std::span<const Keyword> keywords = {};  // keyword: the choices
  int firstValue = 0;                      // keyword: the value of the first choice
  IntRange range = {};                     // integer
  RealRange limits = {};                   // real: the range the driver accepts
};

inline constexpr std::size_t maxFields = 4;

struct SettingDescription {
  const char* name;   // kelox get/set NAME; supply.NAME in Python, a dot an attribute step
  const char* group;  // where the panel shows it
  const char* help;
  std::array<FieldDescription, maxFields> fieldRows;
  std::size_t fieldCount;
  bool readOnly;

  constexpr std::span<const FieldDescription> fields() const noexcept {
    return {fieldRows.data(), fieldCount};
  }
};

namespace describe {

constexpr FieldDescription value(const RealSetting& s, const char* name = "value") noexcept {
  return {name, FieldKind::real, s.unit, {}, 0, {}, s.range};
}
constexpr FieldDescription onOff(const char* name = "state") noexcept {
  return {name, FieldKind::onOff};
}
template <std::size_t N>
constexpr FieldDescription choice(const char* name, const Keyword (&keywords)[N],
                                  int firstValue = 0) noexcept {
  return {name, FieldKind::keyword, "", keywords, firstValue};
}
constexpr FieldDescription count(const char* name, IntRange range) noexcept {
  return {name, FieldKind::integer, "", {}, 0, range};
}

template <typename... Fields>
constexpr SettingDescription setting(const char* name, const char* group, const char* help,
                                     Fields... fields) noexcept {
  static_assert(sizeof...(Fields) >= 1 && sizeof...(Fields) <= maxFields);
  return {name, group, help, {fields...}, sizeof...(Fields), false};
}
constexpr SettingDescription readOnly(SettingDescription s) noexcept {
  s.readOnly = true;
  return s;
}

}  // namespace describe

// In the order the tool lists them.
inline constexpr SettingDescription settingDescriptions[] = {
    describe::setting("voltage", "setpoints", "voltage set point",
                      describe::value(voltageSetPoint)),
    describe::setting("current", "setpoints", "current set point",
                      describe::value(currentSetPoint)),
    describe::setting("power", "setpoints", "power set point", describe::value(powerSetPoint)),
    describe::setting("voltage_limits", "setpoints", "window the voltage set point must stay in",
                      describe::value(voltageLimits[KELOX_MIN], "low"),
                      describe::value(voltageLimits[KELOX_MAX], "high")),
    describe::setting("current_limits", "setpoints", "window the current set point must stay in",
                      describe::value(currentLimits[KELOX_MIN], "low"),
                      describe::value(currentLimits[KELOX_MAX], "high")),
    describe::setting("output", "output", "output on or off (on also re-arms a tripped protection)",
                      describe::onOff()),
    describe::readOnly(describe::setting("output_mode", "output", "what limits the output now",
                                         describe::choice("mode", outputModes))),
    describe::setting("ovp.level", "protection", "over-voltage protection level",
                      describe::value(overvoltageLevel)),
    describe::setting("ovp.delay", "protection", "over-voltage protection delay",
                      describe::value(overvoltageDelay)),
    describe::setting("ovp.enabled", "protection", "over-voltage protection on or off",
                      describe::onOff()),
    describe::readOnly(describe::setting("ovp.tripped", "protection",
                                         "over-voltage protection has tripped",
                                         describe::onOff("tripped"))),
    describe::setting("ocp.level", "protection", "over-current protection level",
                      describe::value(overcurrentLevel)),
    describe::setting("ocp.delay", "protection", "over-current protection delay",
                      describe::value(overcurrentDelay)),
    describe::setting("ocp.enabled", "protection", "over-current protection on or off",
                      describe::onOff()),
    describe::readOnly(describe::setting("ocp.tripped", "protection",
                                         "over-current protection has tripped",
                                         describe::onOff("tripped"))),
    describe::setting("power_on_mode", "front", "state of the output after power-on",
                      describe::choice("mode", powerOnModes)),
    describe::setting("display", "front", "what the two display fields show",
                      describe::choice("a", displayAChoices),
                      describe::choice("b", displayBChoices)),
    describe::setting("measurement_filter", "front", "measurement low-pass filter",
                      describe::choice("filter", filterChoices, KELOX_FILTER_1MS)),
    describe::setting("internal_sink", "front", "internal sink on or off", describe::onOff()),
    describe::setting("cc_regulation", "front", "constant-current regulation",
                      describe::choice("regulation", regulations)),
    describe::setting("trigger_mode", "trigger", "functions of the two trigger inputs",
                      describe::choice("mode1", triggerModes),
                      describe::choice("mode2", triggerModes)),
    describe::setting("signal_function", "trigger", "functions of the three signal outputs",
                      describe::choice("signal1", signalFunctions),
                      describe::choice("signal2", signalFunctions),
                      describe::choice("signal3", signalFunctions)),
    describe::setting("sset", "trigger", "Sset on or off", describe::onOff()),
    describe::setting("analog_interface", "trigger", "analog voltage and current inputs",
                      describe::choice("uext", analogInputs),
                      describe::choice("iext", analogInputs)),
    describe::setting("minmax.enabled", "minmax", "min/max capture on or off", describe::onOff()),
    describe::setting("minmax.thresholds", "minmax",
                      "thresholds of the U_LO, U_HI, I_LO and I_HI signals",
                      describe::value(voltageSetPoint, "umin"),
                      describe::value(voltageSetPoint, "umax"),
                      describe::value(currentSetPoint, "imin"),
                      describe::value(currentSetPoint, "imax")),
    describe::setting("sequence.repetition", "sequence", "passes after the first",
                      describe::count("count", seqRepetition.range)),
    describe::setting("sequence.default_time", "sequence", "time of an empty step",
                      describe::value(seqDefaultTime)),
    describe::setting("sequence.range", "sequence", "first and last step of a run",
                      describe::count("start", sequenceStepRange),
                      describe::count("stop", sequenceStepRange)),
};

// The setting of that name, or null.
constexpr const SettingDescription* findDescription(std::string_view name) noexcept {
  for (const SettingDescription& s : settingDescriptions)
    if (name == s.name) return &s;
  return nullptr;
}

// ---- The driver's own statuses ---------------------------------------------

// Each code kelox_32.h defines for the driver, its name and the text
// kelox_error_message gives for it (VISA's own statuses have theirs in the
// VISA library).
struct StatusDescription {
  ViStatus code;
  const char* name;
  const char* text;
};

#define KELOX_DRIVER_STATUS(code, text) StatusDescription{code, #code, text}
inline constexpr StatusDescription driverStatuses[] = {
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER1, "ERROR: Parameter 1 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER2, "ERROR: Parameter 2 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER3, "ERROR: Parameter 3 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER4, "ERROR: Parameter 4 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER5, "ERROR: Parameter 5 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER6, "ERROR: Parameter 6 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER7, "ERROR: Parameter 7 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_PARAMETER8, "ERROR: Parameter 8 out of range"),
    KELOX_DRIVER_STATUS(VI_ERROR_FAIL_ID_QUERY, "ERROR: Identification query failed"),
    KELOX_DRIVER_STATUS(VI_ERROR_INV_RESPONSE, "ERROR: Interpreting instrument response"),
    KELOX_DRIVER_STATUS(VI_ERROR_INSTR_INTERPRETING_RESPONSE,
                        "ERROR: Interpreting the instrument's response"),
    KELOX_DRIVER_STATUS(KELOX_ERROR_INSTRUMENT_ERROR, "ERROR: Instrument status error"),
    KELOX_DRIVER_STATUS(KELOX_WARNING_SMALL_BUFFER, "WARNING: Buffer too small"),
};
#undef KELOX_DRIVER_STATUS

constexpr const StatusDescription* findDriverStatus(ViStatus code) noexcept {
  for (const StatusDescription& s : driverStatuses)
    if (s.code == code) return &s;
  return nullptr;
}

// ---- Status registers ------------------------------------------------------

// The registers by the names the Python package gives them (the KELOX_REG_
// constants without the prefix), indexed by those constants.
struct RegisterName {
  const char* name;
  const Int32Setting* setting;
};
inline constexpr RegisterName statusRegisterNames[] = {
    {"A", &statusRegisters[KELOX_REG_A]},
    {"B", &statusRegisters[KELOX_REG_B]},
    {"C", &statusRegisters[KELOX_REG_C]},
    {"A_EVENT", &statusRegisters[KELOX_REG_A_EVENT]},
    {"B_EVENT", &statusRegisters[KELOX_REG_B_EVENT]},
    {"C_EVENT", &statusRegisters[KELOX_REG_C_EVENT]},
    {"A_COND", &statusRegisters[KELOX_REG_A_COND]},
    {"B_COND", &statusRegisters[KELOX_REG_B_COND]},
};
static_assert(std::size(statusRegisterNames) == std::size(statusRegisters));

// ---- The instrument's error numbers ----------------------------------------

// The event status bits that mean "an error" (the core's check reads them).
using driver::eventStatusErrorMask;

// What kelox_error_query reads after the event status reported an error:
// the number, the event status bit it sets, and what it means.
struct InstrumentErrorDescription {
  int number;
  int eventStatusBit;
  const char* meaning;
};

// ---- The command language, for a person typing it (kelox raw -i) ----------

// One command of the instrument as the tool's interactive session lists and
// completes it: its header (null for a query only), its query (null for a
// command only) and what it does. The words are the tables' own.
struct CommandDescription {
  const char* header;
  const char* query;
  const char* help;
  const char* value = "<value>";  // what the header takes; null for nothing
};

namespace describe {
template <typename S>
constexpr CommandDescription command(const S& s, const char* help, const char* value = "<value>") noexcept {
  return {s.header, s.query, help, s.header ? value : nullptr};
}
constexpr CommandDescription switchCommand(const BooleanSetting& s, const char* help) noexcept {
  return command(s, help, "ON|OFF");
}
}  // namespace describe

inline constexpr CommandDescription commandDescriptions[] = {
    describe::command(voltageSetPoint, "voltage set point, V"),
    describe::command(currentSetPoint, "current set point, A"),
    describe::command(powerSetPoint, "power set point, W"),
    describe::command(voltageLimits[KELOX_MIN], "low edge of the voltage window, V"),
    describe::command(voltageLimits[KELOX_MAX], "high edge of the voltage window, V"),
    describe::command(currentLimits[KELOX_MIN], "low edge of the current window, A"),
    describe::command(currentLimits[KELOX_MAX], "high edge of the current window, A"),
    describe::switchCommand(outputState, "output ON or OFF (ON re-arms a tripped protection)"),
    describe::command(outputMode, "what limits the output now"),
    describe::switchCommand(overvoltageState, "over-voltage protection ON or OFF"),
    describe::command(overvoltageLevel, "over-voltage protection level, V"),
    describe::command(overvoltageDelay, "over-voltage protection delay, s"),
    describe::switchCommand(overcurrentState, "over-current protection ON or OFF"),
    describe::command(overcurrentLevel, "over-current protection level, A"),
    describe::command(overcurrentDelay, "over-current protection delay, s"),
    describe::command(powerOnMode, "state of the output after power-on"),
    describe::command(measurementFilter, "measurement low-pass filter, 1 to 4"),
    describe::switchCommand(internalSink, "internal sink ON or OFF"),
    describe::command(regulation, "constant-current regulation"),
    describe::command(displayFunction, "what the two display fields show"),
    describe::command(triggerMode, "functions of the two trigger inputs"),
    describe::command(signalFunction, "functions of the three signal outputs"),
    describe::command(analogInterface, "analog voltage and current inputs"),
    describe::switchCommand(sset, "Sset ON or OFF"),
    describe::command(seqRepetition, "sequencer passes after the first"),
    describe::command(seqDefaultTime, "time of an empty sequencer step, s"),
    describe::command(seqRange, "first and last step of a run", "start,stop"),
    {seqStepHeader, nullptr, "store a step", "number,voltage,current,time,function"},
    {seqControl.header, seqStatusQuery, "sequencer control; the query: state,step,pass,place", "<control>"},
    describe::command(outputVoltage, "measured voltage, V"),
    describe::command(outputCurrent, "measured current, A"),
    describe::command(outputPower, "measured power, W"),
    describe::switchCommand(minMaxState, "min/max capture ON or OFF"),
    {minMaxResetCommand, nullptr, "clear the min/max record", nullptr},
    {nullptr, minMaxExtremeQueries[0], "recorded minimum voltage, V"},
    {nullptr, minMaxExtremeQueries[1], "recorded maximum voltage, V"},
    {nullptr, minMaxExtremeQueries[2], "recorded minimum current, A"},
    {nullptr, minMaxExtremeQueries[3], "recorded maximum current, A"},
    describe::command(minMaxThresholds, "thresholds of the U and I signals", "umin,umax,imin,imax"),
    {resetCommand, nullptr, "reset: output off, every setting at its default", nullptr},
    {nullptr, selfTestQuery, "self-test, 0 for passed"},
    {nullptr, errorQuery, "the last error number (reading clears it)"},
    describe::command(saveSetup, "save the setup into a memory", "1..12"),
    describe::command(recallSetup, "recall a setup memory", "1..12"),
    describe::command(statusRegisters[KELOX_REG_A], "enable register A"),
    describe::command(statusRegisters[KELOX_REG_B], "enable register B"),
    describe::command(statusRegisters[KELOX_REG_C], "enable register C"),
    {nullptr, statusRegisters[KELOX_REG_A_EVENT].query, "event register A (reading clears it)"},
    {nullptr, statusRegisters[KELOX_REG_B_EVENT].query, "event register B (reading clears it)"},
    {nullptr, statusRegisters[KELOX_REG_C_EVENT].query, "event register C (reading clears it)"},
    {nullptr, statusRegisters[KELOX_REG_A_COND].query, "condition register A"},
    {nullptr, statusRegisters[KELOX_REG_B_COND].query, "condition register B"},
};

// Two refusals the front ends put in the bench's words (the window and the
// set point the instrument holds), and the set points a window keeps.
inline constexpr int errorSetPointOutsideWindow = 202;
inline constexpr int errorWindowExcludesSetPoint = 203;

struct WindowedSetPoint {
  const char* setPoint;  // setting names of the table above
  const char* window;
};
inline constexpr WindowedSetPoint windowedSetPoints[] = {
    {"voltage", "voltage_limits"},
    {"current", "current_limits"},
};

inline constexpr InstrumentErrorDescription instrumentErrors[] = {
    {0, 0, "no error"},
    {101, 0x20, "unknown header"},
    {102, 0x20, "bad syntax: value missing, unreadable or with the wrong number of fields"},
    {103, 0x20, "line longer than the instrument takes"},
    {104, 0x20, "a value given to a header that can only be queried"},
    {201, 0x10, "value outside the instrument's range"},
    {errorSetPointOutsideWindow, 0x10, "set point outside its limit window"},
    {errorWindowExcludesSetPoint, 0x10, "limit would leave the set point outside its window"},
    {204, 0x10, "not allowed while the sequencer runs or holds"},
    {205, 0x10, "run range with start above stop"},
    {206, 0x10, "sequencer control that does not fit its state"},
    {207, 0x10, "keyword that is not one of the header's choices"},
    {301, 0x04, "query of a header that has no query"},
};

// The meaning of an error number, or null for one the instrument does not define.
constexpr const char* instrumentErrorMeaning(int number) noexcept {
  for (const InstrumentErrorDescription& e : instrumentErrors)
    if (e.number == number) return e.meaning;
  return nullptr;
}

}  // namespace kelox::driver::model
