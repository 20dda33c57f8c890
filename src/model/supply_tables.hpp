// The instrument as constant tables: every command header, query, range,
// unit and keyword list the driver uses, each rating stated once. A keyword
// table ends with a null entry; a caller's value is the index of its keyword.
#pragma once

#include "model/descriptors.hpp"

namespace kelox::driver::model {

// ---- Ratings ---------------------------------------------------------------

inline constexpr RealRange voltageRange{0.0, 60.0};            // V: set point, limits, steps
inline constexpr RealRange currentRange{0.0, 180.0};           // A: set point, limits, steps
inline constexpr RealRange powerRange{0.0, 4000.0};            // W
inline constexpr RealRange overvoltageRange{3.0, 80.0};        // V
inline constexpr RealRange overcurrentRange{3.0, 240.0};       // A
inline constexpr RealRange protectionDelayRange{0.0, 65.535};  // the instrument's time unit
inline constexpr RealRange sequenceTimeRange{0.001, 65.535};   // the instrument's time unit
inline constexpr IntRange sequenceStepRange{1, 4096};
inline constexpr IntRange repetitionRange{0, 255};
inline constexpr IntRange setupRange{1, 12};
inline constexpr IntRange enableRegisterRange{0, 255};
inline constexpr IntRange filterRange{KELOX_FILTER_1MS, KELOX_FILTER_400MS};

// ---- Keyword lists ---------------------------------------------------------

inline constexpr const char* outputModeKeywords[] = {"OFF", "CV", "CC", "OL", "CP", nullptr};
inline constexpr const char* powerOnModeKeywords[] = {"RST", "RCL", "SBY", nullptr};
inline constexpr const char* displayAKeywords[] = {"OFF", "UO", "US", "PS", nullptr};
inline constexpr const char* displayBKeywords[] = {"OFF", "IO", "IS", "PO", nullptr};
inline constexpr const char* regulationKeywords[] = {"R", "L", nullptr};
// One table serves every position of its command.
inline constexpr const char* triggerModeKeywords[] = {"OFF", "OUT", "SQS", "SEQ", "LLO",
                                                      "MIN", "AIX", "AIU", "AII", nullptr};
inline constexpr const char* signalFunctionKeywords[] = {
    "OFF", "ON", "OUT", "MODE", "SEQ", "SSET", "U_LO", "U_HI", "I_LO", "I_HI", nullptr};
inline constexpr const char* analogInterfaceKeywords[] = {"OFF", "ON", "SSET", nullptr};
// Indexed by the KELOX_SEQFUNC_ values.
inline constexpr const char* seqFunctionKeywords[] = {
    "CLR",  "NF",   "RU",  "RI",  "SOFF", "S_ON", "AUOF", "AUON", "AUSS", "AIOF",
    "AION", "AISS", "R01", "R02", "R03",  "R04",  "R05",  "R06",  "R07",  "R08",
    "R09",  "R10",  "R11", "R12", "S01",  "S02",  "S03",  "S04",  "S05",  "S06",
    "S07",  "S08",  "S09", "S10", "S11",  "S12",  nullptr};
// Indexed by the KELOX_SEQTRIG_ values.
inline constexpr const char* seqControlKeywords[] = {"GO", "STRT", "STOP", "STEP", "HOLD", nullptr};
// The run state in the first field of the "SEQUENCE?" reply.
inline constexpr const char* seqStatusKeywords[] = {"RDY", "RUN", "HALT", nullptr};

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
inline constexpr RealSetting overvoltageDelay{"OV_DELAY", "OV_DELAY?", protectionDelayRange, ""};
inline constexpr BooleanSetting overcurrentState{"OCP", "OCP?"};
inline constexpr RealSetting overcurrentLevel{"OCSET", "OCSET?", overcurrentRange, "A"};
inline constexpr RealSetting overcurrentDelay{"OC_DELAY", "OC_DELAY?", protectionDelayRange, ""};
// Bits of condition register A ("CRA?") that tell which protection tripped.
inline constexpr ViInt32 overvoltageTrippedBit = 0x10;
inline constexpr ViInt32 overcurrentTrippedBit = 0x08;

// ---- Output and front panel ------------------------------------------------

inline constexpr BooleanSetting outputState{"OUTPUT", "OUTPUT?"};
inline constexpr KeywordSetting outputMode{nullptr, "MODE?", outputModeKeywords};
inline constexpr KeywordSetting powerOnMode{"POWER_ON", "POWER_ON?", powerOnModeKeywords};
inline constexpr Int32Setting measurementFilter{"MEAS_LPF", "MEAS_LPF?", filterRange};
inline constexpr BooleanSetting internalSink{"SINK", "SINK?"};
inline constexpr KeywordSetting regulation{"C_DYN", "C_DYN?", regulationKeywords};
inline constexpr KeywordFieldsSetting<2> displayFunction{
    "DISPLAY",
    "DISPLAY?",
    FieldBlanks::skipped,
    {{{displayAKeywords, VI_ERROR_PARAMETER2}, {displayBKeywords, VI_ERROR_PARAMETER3}}}};

// ---- Trigger, signal outputs and analog interface --------------------------

// The trigger modes' fields keep their blanks: "OFF, SEQ" does not match.
inline constexpr KeywordFieldsSetting<2> triggerMode{
    "T_MODE",
    "T_MODE?",
    FieldBlanks::kept,
    {{{triggerModeKeywords, VI_ERROR_PARAMETER2}, {triggerModeKeywords, VI_ERROR_PARAMETER3}}}};
inline constexpr KeywordFieldsSetting<3> signalFunction{
    "SIG123",
    "SIG123?",
    FieldBlanks::skipped,
    {{{signalFunctionKeywords, VI_ERROR_PARAMETER2},
      {signalFunctionKeywords, VI_ERROR_PARAMETER3},
      {signalFunctionKeywords, VI_ERROR_PARAMETER4}}}};
inline constexpr KeywordFieldsSetting<2> analogInterface{
    "ANALOG_IN",
    "ANALOG_IN?",
    FieldBlanks::skipped,
    {{{analogInterfaceKeywords, VI_ERROR_PARAMETER2},
      {analogInterfaceKeywords, VI_ERROR_PARAMETER3}}}};
inline constexpr BooleanSetting sset{"SSET", "SSET?"};

// ---- Sequencer -------------------------------------------------------------

inline constexpr Int32Setting seqRepetition{"REPETITION", "REPETITION?", repetitionRange};
inline constexpr RealSetting seqDefaultTime{"TDEF", "TDEF?", sequenceTimeRange, ""};
inline constexpr KeywordSetting seqControl{"SEQUENCE", nullptr, seqControlKeywords};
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
