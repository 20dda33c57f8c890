// The fact-bearing parts of include/kelox_32.h: command words, ratings,
// keyword spellings and the instrument's error numbers, and each function's
// parameter lines (parameters.cpp), written from the description into the
// header's marked regions. A region is the lines between
//  * <!-- generated: NAME -->
//  * <!-- /generated -->
// inside a comment block (Doxygen drops HTML comments, C ignores them).
#include "header.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fact_text.hpp"
#include "model/description.hpp"
#include "parameters.hpp"

namespace kelox::driver::model {
namespace {

using Lines = std::vector<std::string>;

// Joins a set command and its query for one table cell: "USET" and "USET?" would give "USET,
// USET?". Either may be null when the instrument has only the other, but not both, since a
// std::string cannot be built from a null pointer.
std::string command(const char* header, const char* query) {
  if (header == nullptr) return query;
  if (query == nullptr) return header;
  return std::string(header) + ", " + query;
}

// The three cells of one row, already in their final text. An empty string leaves its cell blank,
// which is how rows without a command or a range are written.
struct CommandRow {
  std::string functions;
  std::string command;
  std::string range;
};

CommandRow row(const char* functions, const RealSetting& s) {
  return {functions, command(s.header, s.query), range(s.range, s.unit)};
}
// For a limit that has a separate setting for its lower and upper edge, indexed by KELOX_MIN and
// KELOX_MAX. The commands of both edges are listed, but the range and unit come from the KELOX_MIN
// edge alone, so the row is right only while both edges share them.
CommandRow row(const char* functions, const RealSetting (&edges)[2]) {
  return {functions,
          command(edges[KELOX_MIN].header, edges[KELOX_MIN].query) + ", " +
              command(edges[KELOX_MAX].header, edges[KELOX_MAX].query),
          range(edges[KELOX_MIN].range, edges[KELOX_MIN].unit)};
}
// Integer settings are shown without a unit, as the IntRange form of range() takes none.
CommandRow row(const char* functions, const Int32Setting& s) {
  return {functions, command(s.header, s.query), range(s.range)};
}
// For settings that take a word rather than a number, hence the blank range. Any type with header
// and query members will do.
template <typename Setting>
CommandRow words(const char* functions, const Setting& s) {
  return {functions, command(s.header, s.query), ""};
}

Lines commandTable(std::initializer_list<CommandRow> rows) {
  Lines out = {"| Functions | Command | Range |", "|---|---|---|"};
  for (const CommandRow& r : rows)
    out.push_back("| " + r.functions + " | " + r.command + " | " + r.range + " |");
  return out;
}

// Value, constant (prefix and the description's name) and the instrument's
// word of each choice; without a prefix there is no constant to show.
Lines choiceTable(std::span<const Keyword> keywords, const char* prefix, int firstValue = 0) {
  // Without a prefix the constant column is left out of the heading, the separator and the rows
  // alike; the three must agree or the Markdown table breaks.
  const bool constants = prefix != nullptr;
  Lines out = {constants ? "| Value | Constant | Instrument's word |" : "| Value | Instrument's word |",
               constants ? "|---|---|---|" : "|---|---|"};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    // The value shown is the keyword's position plus firstValue, so the order of the description's
    // list must match the numbers of the constants in the header. With firstValue 0 the third
    // keyword is shown as 2.
    std::string line = "| " + std::to_string(firstValue + static_cast<int>(i)) + " | ";
    if (constants) line += std::string(prefix) + keywords[i].name + " | ";
    out.push_back(line + keywords[i].word + " |");
  }
  return out;
}

Lines registerTable() {
  Lines out = {"| Value | Constant | Command |", "|---|---|---|"};
  for (std::size_t i = 0; i < std::size(statusRegisterNames); ++i) {
    const Int32Setting& s = *statusRegisterNames[i].setting;
    // The register's number is its index in statusRegisterNames. Registers up to and including
    // lastWritableRegister show set command and query; for later ones the header is replaced by
    // null, so command() returns the query alone.
    out.push_back("| " + std::to_string(i) + " | KELOX_REG_" + statusRegisterNames[i].name + " | " +
                  command(i <= static_cast<std::size_t>(lastWritableRegister) ? s.header : nullptr,
                          s.query) +
                  " |");
  }
  return out;
}

Lines errorTable() {
  Lines out = {"| Number | Bit | Meaning |", "|---|---|---|"};
  for (const InstrumentErrorDescription& e : instrumentErrors) {
    // Stays empty for an error without an event status bit. The spaces around the number are part
    // of this text: a bit of 0x10 gives " 0x10 ", which with its terminating null takes 7 of the 8
    // bytes, and an empty one is replaced by a single space.
    char bit[8] = "";
    if (e.eventStatusBit != 0) std::snprintf(bit, sizeof bit, " 0x%02X ", e.eventStatusBit);
    out.push_back("| " + std::to_string(e.number) + " |" + (bit[0] ? bit : " ") + "| " + e.meaning +
                  " |");
  }
  return out;
}

// Joins the names with ", ", so "kelox_reset" and "kelox_init (resetDevice)" share one cell.
std::string functions(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// Pairs the name in a marker with the function that produces the region's lines. The lines come
// without the " * " of the comment block, which printHeader puts in front of each.
struct Region {
  const char* name;
  std::function<Lines()> write;
};

// Every region the header has, in its order.
const Region regions[] = {
    {"instrument errors", errorTable},
    {"limit types",
     [] {
       // The values 0 and 1 are typed in here rather than counted, so they must be kept equal to
       // KELOX_MIN and KELOX_MAX by hand. Only the set commands are shown.
       return Lines{"| Value | Constant | Voltage | Current |", "|---|---|---|---|",
                    std::string("| 0 | KELOX_MIN | ") + voltageLimits[KELOX_MIN].header + " | " +
                        currentLimits[KELOX_MIN].header + " |",
                    std::string("| 1 | KELOX_MAX | ") + voltageLimits[KELOX_MAX].header + " | " +
                        currentLimits[KELOX_MAX].header + " |"};
     }},
    {"power-on modes", [] { return choiceTable(powerOnModes, "KELOX_"); }},
    {"display A", [] { return choiceTable(displayAChoices, "KELOX_DISPLAY_"); }},
    {"display B", [] { return choiceTable(displayBChoices, "KELOX_DISPLAY_"); }},
    {"regulations", [] { return choiceTable(regulations, "KELOX_CONSTANT_"); }},
    {"trigger modes", [] { return choiceTable(triggerModes, "KELOX_TRIGGER_"); }},
    {"signal functions", [] { return choiceTable(signalFunctions, "KELOX_SIGNAL_"); }},
    {"analog inputs", [] { return choiceTable(analogInputs, "KELOX_ANALOG_"); }},
    {"step functions", [] { return choiceTable(seqFunctions, "KELOX_SEQFUNC_"); }},
    {"sequencer controls", [] { return choiceTable(seqControls, "KELOX_SEQTRIG_"); }},
    {"status registers", registerTable},
    {"set point commands",
     [] {
       // The type of the setting picks the row() overload: the two limit arrays go to the one that
       // lists both edges, the set points to the one for a single setting.
       return commandTable({
           row("kelox_SetVoltageValue, kelox_GetVoltageValue", voltageSetPoint),
           row("kelox_SetVoltageLimitValue, kelox_GetVoltageLimitValue", voltageLimits),
           row("kelox_SetCurrentValue, kelox_GetCurrentValue", currentSetPoint),
           row("kelox_SetCurrentLimitValue, kelox_GetCurrentLimitValue", currentLimits),
           row("kelox_SetPowerValue, kelox_GetPowerValue", powerSetPoint),
       });
     }},
    {"protection commands",
     [] {
       return commandTable({
           words("kelox_SetOvervoltageProtectionState, kelox_GetOvervoltageProtectionState",
                 overvoltageState),
           row("kelox_SetOvervoltageProtectionValue, kelox_GetOvervoltageProtectionValue",
               overvoltageLevel),
           row("kelox_SetOvervoltageProtectionDelay, kelox_GetOvervoltageProtectionDelay",
               overvoltageDelay),
           words("kelox_SetOvercurrentProtectionState, kelox_GetOvercurrentProtectionState",
                 overcurrentState),
           row("kelox_SetOvercurrentProtectionValue, kelox_GetOvercurrentProtectionValue",
               overcurrentLevel),
           row("kelox_SetOvercurrentProtectionDelay, kelox_GetOvercurrentProtectionDelay",
               overcurrentDelay),
       });
     }},
    {"output commands",
     [] {
       return commandTable({
           words("kelox_ConfigureOutputState, kelox_GetOutputState", outputState),
           words("kelox_GetOutputMode", outputMode),
           words("kelox_SetPwrOnMode, kelox_GetPwrOnMode", powerOnMode),
           words("kelox_SetDisplayFunction, kelox_GetDisplayFunction", displayFunction),
           row("kelox_SetMeasurementFilter, kelox_GetMeasurementFilter", measurementFilter),
           words("kelox_SetInternalSinkState, kelox_GetInternalSinkState", internalSink),
           words("kelox_SetConstantCurrentRegulation, kelox_GetConstantCurrentRegulation",
                 regulation),
       });
     }},
    {"output modes", [] { return choiceTable(outputModes, nullptr); }},
    {"trigger commands",
     [] {
       return commandTable({
           words("kelox_ConfigureTriggerMode, kelox_GetTriggerMode", triggerMode),
           words("kelox_ConfigureSignalFunction, kelox_GetSignalFunction", signalFunction),
           words("kelox_SetSset, kelox_GetSset", sset),
           words("kelox_SetAnalogInterfaceState, kelox_GetAnalogInterfaceState", analogInterface),
       });
     }},
    {"sequencer commands",
     [] {
       // Rows in braces fill the three cells directly, for functions whose facts do not sit in one
       // setting. kelox_ConfigureSeqStep takes three such rows, because its parameters have
       // different ranges; only the first names the command.
       return commandTable({
           row("kelox_SetSeqRepetition, kelox_GetSeqRepetition", seqRepetition),
           row("kelox_SetSeqDefaultTime, kelox_GetSeqDefaultTime", seqDefaultTime),
           words("kelox_actSendSeqTrigger", seqControl),
           {"kelox_ConfigureSeqStep (storageNumber)", seqStepHeader, range(sequenceStepRange)},
           {"kelox_ConfigureSeqStep (setVoltage, setCurrent)", "",
            range(voltageRange, "V") + ", " + range(currentRange, "A")},
           {"kelox_ConfigureSeqStep (setTime)", "", range(sequenceTimeRange, "s")},
           {"kelox_SetSeqRange, kelox_GetSeqRange", command(seqRange.header, seqRange.query),
            range(sequenceStepRange)},
           {"kelox_actSeqStatus", seqStatusQuery, ""},
       });
     }},
    {"sequencer states", [] { return choiceTable(seqStates, nullptr); }},
    {"measurement commands",
     [] {
       // Collects the queries into one comma-separated cell, as a single function call covers them
       // all.
       std::string extremes;
       for (const char* q : minMaxExtremeQueries) extremes += (extremes.empty() ? "" : ", ") + std::string(q);
       return commandTable({
           words("kelox_measOutVolt", outputVoltage),
           words("kelox_measOutCurr", outputCurrent),
           words("kelox_measOutPower", outputPower),
           {"kelox_fetchMinMax", extremes, ""},
           {"kelox_resetMinMax", minMaxResetCommand, ""},
           words("kelox_SetMinMaxState, kelox_GetMinMaxState", minMaxState),
           {"kelox_SetMinMaxValues, kelox_GetMinMaxValues",
            command(minMaxThresholds.header, minMaxThresholds.query),
            range(voltageRange, "V") + ", " + range(currentRange, "A")},
       });
     }},
    {"utility commands",
     [] {
       // kelox_SetStatusRegister has no command here because it depends on the register chosen;
       // the "status registers" table lists them.
       return commandTable({
           {"kelox_error_query", errorQuery, ""},
           {"kelox_SetStatusRegister (enable)", "", range(enableRegisterRange)},
           row("kelox_SaveSetup", saveSetup),
           row("kelox_RecallSetup", recallSetup),
           {functions({"kelox_reset", "kelox_init (resetDevice)"}), resetCommand, ""},
           {"kelox_self_test", selfTestQuery, ""},
       });
     }},
};

// Both markers are matched from the first column, leading space included, and the closing one
// against the whole line. A trailing space or a carriage return is enough to stop a closing marker
// from being recognised.
constexpr std::string_view openMarker = " * <!-- generated: ";
constexpr std::string_view closeMarker = " * <!-- /generated -->";

// A region of the tables above, or a function's parameters.
std::function<Lines()> findRegion(std::string_view name) {
  // The tables are searched first, so a table would hide a parameter region of the same name. The
  // comparison is by text, since name is a string_view.
  for (const Region& r : regions)
    if (name == r.name) return r.write;
  // The function returned keeps a reference to r, so the entries of parameterRegions() must
  // outlive this call.
  for (const ParameterRegion& r : parameterRegions())
    if (name == r.name) return [&r] { return r.lines; };
  // Becomes an empty std::function, which printHeader tests before calling it.
  return nullptr;
}

}  // namespace

// Reads the header at path, copies it line by line, puts freshly generated lines in place of each
// region's old ones and prints the result to stdout; the file itself is not changed. Returns 0, or
// 1 with a message on stderr. Output is collected in memory and written after the last check, so a
// run that fails on a marker or a region prints no partial header.
int printHeader(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "kelox-describe: cannot read %s\n", path);
    return 1;
  }
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);

  std::istringstream in(text);
  std::string out, line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    // The line is copied before it is examined, so an opening marker is already in the output when
    // its region is written. A last line without a newline gains one.
    out += line + "\n";
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind(openMarker, 0) != 0) continue;
    // Cuts out what lies between the marker and the 4 characters of " -->". For "display A" the
    // line has 19 + 9 + 4 = 32 characters, and 9 are taken from position 19. On a line too short
    // for the ending the unsigned length wraps, and substr then stops at the end of the line.
    const std::string name = line.substr(openMarker.size(), line.size() - openMarker.size() - 4);
    const std::function<Lines()> write = findRegion(name);
    if (!write || line.substr(line.size() - 4) != " -->") {
      std::fprintf(stderr, "kelox-describe: %s: no region \"%s\"\n", path, name.c_str());
      return 1;
    }
    // Only presence is recorded: a region that appears twice is written both times.
    seen.push_back(name);
    for (const std::string& generated : write()) out += " * " + generated + "\n";
    // Skips the old contents without looking at them. If a closing marker is missing, the skip
    // runs on to the next region's closing marker, and the region swallowed on the way is then
    // reported by the check of names at the end.
    while (std::getline(in, line) && line != closeMarker) {
    }
    // The loop also stops at the end of the file, and line then does not hold the marker.
    if (line != closeMarker) {
      std::fprintf(stderr, "kelox-describe: %s: region \"%s\" has no end\n", path, name.c_str());
      return 1;
    }
    out += line + "\n";
  }
  // A region dropped from the header would leave its facts unwritten.
  std::vector<std::string> names;
  for (const Region& r : regions) names.push_back(r.name);
  for (const ParameterRegion& r : parameterRegions()) names.push_back(r.name);
  // Stops at the first name that was not met, so several missing regions are reported one run at a
  // time.
  for (const std::string& name : names)
    if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
      std::fprintf(stderr, "kelox-describe: %s has no region \"%s\"\n", path, name.c_str());
      return 1;
    }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace kelox::driver::model
