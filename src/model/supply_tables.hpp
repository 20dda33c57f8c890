// The instrument as constant tables: every command header, query, range,
// unit and keyword list the driver uses, each rating stated once. The
// front ends (the kelox tool, its panel, the Python package, the settings
// document) read these through model/description.hpp.
#pragma once

#include "model/descriptors.hpp"

namespace kelox::driver::model {

// ---- Ratings ---------------------------------------------------------------

inline constexpr RealRange voltageRange{0.0, 60.0};            // V: set point, limits, steps
inline constexpr RealRange currentRange{0.0, 180.0};           // A: set point, limits, steps
inline constexpr RealRange powerRange{0.0, 4000.0};            // W
inline constexpr RealRange overvoltageRange{3.0, 80.0};        // V
inline constexpr RealRange overcurrentRange{3.0, 240.0};       // A
inline constexpr RealRange protectionDelayRange{0.0, 65.535};  // s
inline constexpr RealRange sequenceTimeRange{0.001, 65.535};   // s
inline constexpr IntRange sequenceStepRange{1, 4096};
inline constexpr IntRange repetitionRange{0, 255};
inline constexpr IntRange setupRange{1, 12};
inline constexpr IntRange enableRegisterRange{0, 255};
inline constexpr IntRange filterRange{KELOX_FILTER_1MS, KELOX_FILTER_400MS};
// The filter's settings by name; the instrument takes their numbers, from
// KELOX_FILTER_1MS on.
inline constexpr Keyword filterChoices[] = {
    {"1", "1MS"}, {"2", "10MS"}, {"3", "50MS"}, {"4", "400MS"}};

// ---- Keyword lists ---------------------------------------------------------

// Each row: the instrument's spelling, then the name the tool and Python give
// it (the header's constant without its prefix and group). A caller's value
// is the row's index.
inline constexpr Keyword outputModes[] = {
    {"OFF", "OFF"}, {"CV", "CV"}, {"CC", "CC"}, {"OL", "OL"}, {"CP", "CP"}};
inline constexpr Keyword powerOnModes[] = {{"RST", "RESET"}, {"RCL", "RECALL"}, {"SBY", "SBY"}};
inline constexpr Keyword displayAChoices[] = {
    {"OFF", "OFF"}, {"UO", "UOUT"}, {"US", "USET"}, {"PS", "PSET"}};
inline constexpr Keyword displayBChoices[] = {
    {"OFF", "OFF"}, {"IO", "IOUT"}, {"IS", "ISET"}, {"PO", "POUT"}};
inline constexpr Keyword regulations[] = {{"R", "R"}, {"L", "L"}};
// One table serves every position of its command.
inline constexpr Keyword triggerModes[] = {
    {"OFF", "OFF"}, {"OUT", "OUT"}, {"SQS", "SQS"}, {"SEQ", "SEQ"}, {"LLO", "LOC"},
    {"MIN", "MINMAX"}, {"AIX", "AIX"}, {"AIU", "AIU"}, {"AII", "AII"}};
inline constexpr Keyword signalFunctions[] = {
    {"OFF", "OFF"},   {"ON", "ON"},     {"OUT", "OUT"},   {"MODE", "MODE"}, {"SEQ", "SEQ"},
    {"SSET", "SSET"}, {"U_LO", "ULOW"}, {"U_HI", "UHIG"}, {"I_LO", "ILOW"}, {"I_HI", "IHIG"}};
inline constexpr Keyword analogInputs[] = {{"OFF", "OFF"}, {"ON", "ON"}, {"SSET", "SSET"}};
// Indexed by the KELOX_SEQFUNC_ values.
inline constexpr Keyword seqFunctions[] = {
    {"CLR", "CLR"}, {"NF", "NF"},     {"RU", "RU"},     {"RI", "RI"},     {"SOFF", "SOFF"},
    {"S_ON", "SON"}, {"AUOF", "AUOF"}, {"AUON", "AUON"}, {"AUSS", "AUSS"}, {"AIOF", "AIOF"},
    {"AION", "AION"}, {"AISS", "AISS"}, {"R01", "R01"},  {"R02", "R02"},   {"R03", "R03"},
    {"R04", "R04"}, {"R05", "R05"},   {"R06", "R06"},   {"R07", "R07"},   {"R08", "R08"},
    {"R09", "R09"}, {"R10", "R10"},   {"R11", "R11"},   {"R12", "R12"},   {"S01", "S01"},
    {"S02", "S02"}, {"S03", "S03"},   {"S04", "S04"},   {"S05", "S05"},   {"S06", "S06"},
    {"S07", "S07"}, {"S08", "S08"},   {"S09", "S09"},   {"S10", "S10"},   {"S11", "S11"},
    {"S12", "S12"}};
// Indexed by the KELOX_SEQTRIG_ values.
inline constexpr Keyword seqControls[] = {
    {"GO", "GO"}, {"STRT", "START"}, {"STOP", "STOP"}, {"STEP", "STEP"}, {"HOLD", "HOLD"}};
// The run state in the first field of the "SEQUENCE?" reply.
inline constexpr Keyword seqStates[] = {{"RDY", "RDY"}, {"RUN", "RUN"}, {"HALT", "HALT"}};

// The instrument's spellings as the core's keyword tables.
inline constexpr auto outputModeKeywords = instrumentWords(outputModes);
inline constexpr auto powerOnModeKeywords = instrumentWords(powerOnModes);
inline constexpr auto displayAKeywords = instrumentWords(displayAChoices);
inline constexpr auto displayBKeywords = instrumentWords(displayBChoices);
inline constexpr auto regulationKeywords = instrumentWords(regulations);
inline constexpr auto triggerModeKeywords = instrumentWords(triggerModes);
inline constexpr auto signalFunctionKeywords = instrumentWords(signalFunctions);
inline constexpr auto analogInterfaceKeywords = instrumentWords(analogInputs);
inline constexpr auto seqFunctionKeywords = instrumentWords(seqFunctions);
inline constexpr auto seqControlKeywords = instrumentWords(seqControls);
inline constexpr auto seqStatusKeywords = instrumentWords(seqStates);

// ---- Set points and limits -------------------------------------------------

inline constexpr RealSetting voltageSetPoint{"USET", "USET?", voltageRange, "V"};
inline constexpr RealSetting currentSetPoint{"ISET", "ISET?", currentRange, "A"};
inline constexpr RealSetting powerSetPoint{"PSET", "PSET?", powerRange, "W"};
// Indexed by limitType, KELOX_MIN and KELOX_MAX.
inline constexpr RealSetting voltageLimits[] = {{"UL_L", "UL_L?", voltageRange, "V"},
                                                {"UL_H", "UL_H?", voltageRange, "V"}};
inline constexpr RealSetting currentLimits[] = {{"IL_L", "IL_L?", currentRange, "A"},
                                                {"IL_H", "IL_H?", currentRange, "A"}};

// ---- Protection ------------------------------------------------------------

inline constexpr BooleanSetting overvoltageState{"OVP", "OVP?"};
inline constexpr RealSetting overvoltageLevel{"OVSET", "OVSET?", overvoltageRange, "V"};
inline constexpr RealSetting overvoltageDelay{"OV_DELAY", "OV_DELAY?", protectionDelayRange, "s"};
inline constexpr BooleanSetting overcurrentState{"OCP", "OCP?"};
inline constexpr RealSetting overcurrentLevel{"OCSET", "OCSET?", overcurrentRange, "A"};
inline constexpr RealSetting overcurrentDelay{"OC_DELAY", "OC_DELAY?", protectionDelayRange, "s"};
// Bits of condition register A ("CRA?") that tell which protection tripped.
inline constexpr ViInt32 overvoltageTrippedBit = 0x10;
inline constexpr ViInt32 overcurrentTrippedBit = 0x08;

// ---- Output and front panel ------------------------------------------------

inline constexpr BooleanSetting outputState{"OUTPUT", "OUTPUT?"};
inline constexpr KeywordSetting outputMode{nullptr, "MODE?", outputModeKeywords.data()};
inline constexpr KeywordSetting powerOnMode{"POWER_ON", "POWER_ON?", powerOnModeKeywords.data()};
inline constexpr Int32Setting measurementFilter{"MEAS_LPF", "MEAS_LPF?", filterRange};
inline constexpr BooleanSetting internalSink{"SINK", "SINK?"};
inline constexpr KeywordSetting regulation{"C_DYN", "C_DYN?", regulationKeywords.data()};
inline constexpr KeywordFieldsSetting<2> displayFunction{
    "DISPLAY",
    "DISPLAY?",
    FieldBlanks::skipped,
    {{{displayAKeywords.data(), VI_ERROR_PARAMETER2}, {displayBKeywords.data(), VI_ERROR_PARAMETER3}}}};

// ---- Trigger, signal outputs and analog interface --------------------------

// The trigger modes' fields keep their blanks: "OFF, SEQ" does not match.
inline constexpr KeywordFieldsSetting<2> triggerMode{
    "T_MODE",
    "T_MODE?",
    FieldBlanks::kept,
    {{{triggerModeKeywords.data(), VI_ERROR_PARAMETER2}, {triggerModeKeywords.data(), VI_ERROR_PARAMETER3}}}};
inline constexpr KeywordFieldsSetting<3> signalFunction{
    "SIG123",
    "SIG123?",
    FieldBlanks::skipped,
    {{{signalFunctionKeywords.data(), VI_ERROR_PARAMETER2},
      {signalFunctionKeywords.data(), VI_ERROR_PARAMETER3},
      {signalFunctionKeywords.data(), VI_ERROR_PARAMETER4}}}};
inline constexpr KeywordFieldsSetting<2> analogInterface{
    "ANALOG_IN",
    "ANALOG_IN?",
    FieldBlanks::skipped,
    {{{analogInterfaceKeywords.data(), VI_ERROR_PARAMETER2},
      {analogInterfaceKeywords.data(), VI_ERROR_PARAMETER3}}}};
inline constexpr BooleanSetting sset{"SSET", "SSET?"};

// ---- Sequencer -------------------------------------------------------------

inline constexpr Int32Setting seqRepetition{"REPETITION", "REPETITION?", repetitionRange};
inline constexpr RealSetting seqDefaultTime{"TDEF", "TDEF?", sequenceTimeRange, "s"};
inline constexpr KeywordSetting seqControl{"SEQUENCE", nullptr, seqControlKeywords.data()};
inline constexpr NumberFieldsSetting<IntField, 2> seqRange{
    "START_STOP",
    "START_STOP?",
    {{{sequenceStepRange, VI_ERROR_PARAMETER2}, {sequenceStepRange, VI_ERROR_PARAMETER3}}}};
// "STORE number,voltage,current,time,function".
inline constexpr const char* seqStepHeader = "STORE";
// Run state keyword, sequence number, repetition, step.
inline constexpr const char* seqStatusQuery = "SEQUENCE?";

// ---- Measurements and min/max capture --------------------------------------

inline constexpr RealSetting outputVoltage{nullptr, "UOUT?", voltageRange, "V"};
inline constexpr RealSetting outputCurrent{nullptr, "IOUT?", currentRange, "A"};
inline constexpr RealSetting outputPower{nullptr, "POUT?", powerRange, "W"};
inline constexpr BooleanSetting minMaxState{"MINMAX", "MINMAX?"};
inline constexpr const char* minMaxResetCommand = "MINMAX RST";
// The recorded extremes, one query each: minimum and maximum voltage, then current.
inline constexpr const char* minMaxExtremeQueries[] = {"UMIN?", "UMAX?", "IMIN?", "IMAX?"};
// The capture thresholds: minimum and maximum voltage, then current.
inline constexpr NumberFieldsSetting<RealField, 4> minMaxThresholds{
    "UI_C_SET",
    "UI_C_SET?",
    {{{voltageRange, VI_ERROR_PARAMETER2},
      {voltageRange, VI_ERROR_PARAMETER3},
      {currentRange, VI_ERROR_PARAMETER4},
      {currentRange, VI_ERROR_PARAMETER5}}}};

// ---- Utility ---------------------------------------------------------------

inline constexpr const char* resetCommand = "*RST";
inline constexpr ViReal64 resetSettleSeconds = 0.1;
inline constexpr const char* selfTestQuery = "*TST?";
inline constexpr const char* errorQuery = "ERROR?";
inline constexpr Int32Setting saveSetup{"*SAV", nullptr, setupRange};
inline constexpr Int32Setting recallSetup{"*RCL", nullptr, setupRange};
// Indexed by the KELOX_REG_ values; only the enable registers (KELOX_REG_A
// to KELOX_REG_C) can be written.
inline constexpr Int32Setting statusRegisters[] = {{"ERAE", "ERAE?", enableRegisterRange},
                                                   {"ERBE", "ERBE?", enableRegisterRange},
                                                   {"ERCE", "ERCE?", enableRegisterRange},
                                                   {"ERA", "ERA?", {}},
                                                   {"ERB", "ERB?", {}},
                                                   {"ERC", "ERC?", {}},
                                                   {"CRA", "CRA?", {}},
                                                   {"CRB", "CRB?", {}}};
inline constexpr ViInt32 lastWritableRegister = KELOX_REG_C;

}  // namespace kelox::driver::model
