/*
 * kelox_32.h: instrument driver for the kelox_32 family of programmable DC
 * power supplies.
 *
 * Open a session with kelox_init, pass the returned ViSession as the first
 * argument of every other function, and end with kelox_close. Every function
 * returns a VISA status: 0 for success, negative for an error, positive for a
 * warning. Parameter errors are VI_ERROR_PARAMETERn, n being the 1-based
 * position of the offending argument with the session as 1. A function that
 * refuses an argument sends nothing itself; a composite (the Configure
 * functions) runs its steps in order, so the lines of the steps before the
 * refused one have been sent. A set function sends one command line, a
 * composite one per step; get functions ask the instrument every time (the
 * driver keeps no copy of any setting).
 *
 * With state checking on (kelox_init with reset, or kelox_errorCheckState),
 * every exchange, each set and each step of a composite included, is
 * followed by "*ESR?", and an error bit in the instrument's event status
 * gives KELOX_ERROR_INSTRUMENT_ERROR.
 *
 * kelox_init sets the process locale to "C" (setlocale(LC_ALL, "C")); the
 * driver itself reads and writes numbers without the locale. The
 * VI_ATTR_USER_DATA attribute of a driver session belongs to the driver:
 * do not set it.
 *
 * Units: volts (V), amperes (A) and watts (W), as the command language fixes
 * them. Times (protection delays, sequence step and default times) are in
 * seconds (s): the driver sends the number as given, the instrument and
 * the simulator read seconds, and the kelox tool, its panel and the Python
 * package show and take seconds.
 * Calls on different sessions may run at the same time from different threads.
 *
 * This header is C89-clean and C++-safe.
 */
#ifndef KELOX_32_H
#define KELOX_32_H

#include <visa.h>

/* Version of this header and of the library it comes with (the package
   version). */
#define KELOX_VERSION_MAJOR 1
#define KELOX_VERSION_MINOR 0
#define KELOX_VERSION_PATCH 0

#if defined(__GNUC__) || defined(__clang__)
#define KELOX_API __attribute__((visibility("default")))
#else
#define KELOX_API
#endif

/* No exception leaves a driver function. */
#if defined(__cplusplus)
#define KELOX_NOEXCEPT noexcept
#else
#define KELOX_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */
/** @defgroup status Status codes
 * Every function returns a ViStatus: VI_SUCCESS (0), a warning (positive) or
 * an error (negative). VISA statuses pass through unchanged, for instance
 * VI_ERROR_TMO when no reply comes within the session's time-out (10 s after
 * kelox_init) and VI_ERROR_CONN_LOST when the instrument closed the
 * connection. kelox_error_message gives the text of any status.
 *
 * With state checking on, a line the instrument refuses gives
 * KELOX_ERROR_INSTRUMENT_ERROR: its event status ("*ESR?") had one of the
 * bits 0x04 (query error), 0x08 (device error), 0x10 (execution error) or
 * 0x20 (command error). kelox_error_query then reads the number of the last
 * error; the numbers and their meanings (the kelox tool and the Python
 * package print them with the number) are:
 *
 * | Number | Bit | Meaning |
 * |---|---|---|
 * | 0 | | no error |
 * | 101 | 0x20 | unknown header |
 * | 102 | 0x20 | bad syntax: value missing, unreadable or with the wrong number of fields |
 * | 103 | 0x20 | line longer than the instrument takes |
 * | 104 | 0x20 | a value given to a header that can only be queried |
 * | 201 | 0x10 | value outside the instrument's range |
 * | 202 | 0x10 | set point outside its limit window |
 * | 203 | 0x10 | limit would leave the set point outside its window |
 * | 204 | 0x10 | not allowed while the sequencer runs or holds |
 * | 205 | 0x10 | run range with start above stop |
 * | 206 | 0x10 | sequencer control that does not fit its state |
 * | 207 | 0x10 | keyword that is not one of the header's choices |
 * | 301 | 0x04 | query of a header that has no query |
 * @{ */

/* Instrument-driver codes shared by all drivers (defined here unless a
   system header already did). */
#ifndef VI_ERROR_PARAMETER1
#define VI_ERROR_PARAMETER1 (_VI_ERROR + 0x3FFC0001L)
#define VI_ERROR_PARAMETER2 (_VI_ERROR + 0x3FFC0002L)
#define VI_ERROR_PARAMETER3 (_VI_ERROR + 0x3FFC0003L)
#define VI_ERROR_PARAMETER4 (_VI_ERROR + 0x3FFC0004L)
#define VI_ERROR_PARAMETER5 (_VI_ERROR + 0x3FFC0005L)
#define VI_ERROR_PARAMETER6 (_VI_ERROR + 0x3FFC0006L)
#define VI_ERROR_PARAMETER7 (_VI_ERROR + 0x3FFC0007L)
#define VI_ERROR_PARAMETER8 (_VI_ERROR + 0x3FFC0008L)
#endif
#ifndef VI_ERROR_FAIL_ID_QUERY
#define VI_ERROR_FAIL_ID_QUERY (_VI_ERROR + 0x3FFC0011L) /* another manufacturer answered */
#endif
#ifndef VI_ERROR_INV_RESPONSE
#define VI_ERROR_INV_RESPONSE (_VI_ERROR + 0x3FFC0012L)
#endif

/* A reply carried no value of the expected shape, or a keyword outside its table. */
#define VI_ERROR_INSTR_INTERPRETING_RESPONSE (_VI_ERROR + 0x3FFC0803L)
/* Bases of this driver's own errors and warnings (never returned themselves). */
#define VI_ERROR_INSTR_OFFSET (_VI_ERROR + 0x3FFC0900L)
#define VI_WARNING_INSTR_OFFSET (0x3FFC0900L)
/* The instrument's event status reported an error after the exchange. */
#define KELOX_ERROR_INSTRUMENT_ERROR (VI_ERROR_INSTR_OFFSET + 0xF0L)
/* A reply was too long for its value text; no value was taken from it. */
#define KELOX_WARNING_SMALL_BUFFER (VI_WARNING_INSTR_OFFSET + 0xF1L)

/** @} */

/* ---- Constants --------------------------------------------------------- */
/* Each block belongs to the family of functions that takes it. */

/** @addtogroup setpoints
    @{ */
/* limitType of the limit functions. */
#define KELOX_MIN 0 /* lower limit (UL_L, IL_L) */
#define KELOX_MAX 1 /* upper limit (UL_H, IL_H) */
/** @} */

/** @addtogroup output
    @{ */
/* powerOnMode: state of the output after power-on. */
#define KELOX_RESET 0  /* "RST" */
#define KELOX_RECALL 1 /* "RCL" */
#define KELOX_SBY 2    /* "SBY" */
/** @} */

/** @addtogroup output
    @{ */
/* displayA (UO, US, PS) and displayB (IO, IS, PO): the value is the index in
   the table of the parameter it is passed in. */
#define KELOX_DISPLAY_OFF 0
#define KELOX_DISPLAY_UOUT 1 /* displayA: output voltage */
#define KELOX_DISPLAY_USET 2 /* displayA: voltage set point */
#define KELOX_DISPLAY_PSET 3 /* displayA: power set point */
#define KELOX_DISPLAY_IOUT 1 /* displayB: output current */
#define KELOX_DISPLAY_ISET 2 /* displayB: current set point */
#define KELOX_DISPLAY_POUT 3 /* displayB: output power */
/** @} */

/** @addtogroup output
    @{ */
/* filter: measurement low-pass filter, sent as its number. */
#define KELOX_FILTER_1MS 1
#define KELOX_FILTER_10MS 2
#define KELOX_FILTER_50MS 3
#define KELOX_FILTER_400MS 4
/** @} */

/** @addtogroup output
    @{ */
/* regulation: constant-current regulation. */
#define KELOX_CONSTANT_R 0 /* "R" */
#define KELOX_CONSTANT_L 1 /* "L" */
/** @} */

/** @addtogroup trigger
    @{ */
/* triggerMode1, triggerMode2. */
#define KELOX_TRIGGER_OFF 0    /* "OFF" */
#define KELOX_TRIGGER_OUT 1    /* "OUT" */
#define KELOX_TRIGGER_SQS 2    /* "SQS" */
#define KELOX_TRIGGER_SEQ 3    /* "SEQ" */
#define KELOX_TRIGGER_LOC 4    /* "LLO" */
#define KELOX_TRIGGER_MINMAX 5 /* "MIN" */
#define KELOX_TRIGGER_AIX 6    /* "AIX" */
#define KELOX_TRIGGER_AIU 7    /* "AIU" */
#define KELOX_TRIGGER_AII 8    /* "AII" */
/** @} */

/** @addtogroup trigger
    @{ */
/* signal1 to signal3: function of a signal output. */
#define KELOX_SIGNAL_OFF 0  /* "OFF" */
#define KELOX_SIGNAL_ON 1   /* "ON" */
#define KELOX_SIGNAL_OUT 2  /* "OUT" */
#define KELOX_SIGNAL_MODE 3 /* "MODE" */
#define KELOX_SIGNAL_SEQ 4  /* "SEQ" */
#define KELOX_SIGNAL_SSET 5 /* "SSET" */
#define KELOX_SIGNAL_ULOW 6 /* "U_LO" */
#define KELOX_SIGNAL_UHIG 7 /* "U_HI" */
#define KELOX_SIGNAL_ILOW 8 /* "I_LO" */
#define KELOX_SIGNAL_IHIG 9 /* "I_HI" */
/** @} */

/** @addtogroup trigger
    @{ */
/* uext, iext: analog interface inputs. */
#define KELOX_ANALOG_OFF 0  /* "OFF" */
#define KELOX_ANALOG_ON 1   /* "ON" */
#define KELOX_ANALOG_SSET 2 /* "SSET" */
/** @} */

/** @addtogroup sequencer
    @{ */
/* setFunction: function of a sequence step (0 to 35). As kelox-sim runs them:
   CLR an empty step, held for the default time; NF sets U and I; RU ramps the
   voltage to U over the step time and sets I; RI ramps the current to I and
   sets U; SOFF, S_ON set U and I and Sset off or on; AUOF, AUON, AUSS set U
   and I and the voltage analog input to OFF, ON or SSET; AIOF, AION, AISS the
   same for the current analog input; R01 to R12 recall that setup memory
   (U and I are not applied); S01 to S12 set U and I, then save the setup into
   that memory. */
#define KELOX_SEQFUNC_CLR 0
#define KELOX_SEQFUNC_NF 1
#define KELOX_SEQFUNC_RU 2
#define KELOX_SEQFUNC_RI 3
#define KELOX_SEQFUNC_SOFF 4
#define KELOX_SEQFUNC_SON 5 /* "S_ON" */
#define KELOX_SEQFUNC_AUOF 6
#define KELOX_SEQFUNC_AUON 7
#define KELOX_SEQFUNC_AUSS 8
#define KELOX_SEQFUNC_AIOF 9
#define KELOX_SEQFUNC_AION 10
#define KELOX_SEQFUNC_AISS 11
#define KELOX_SEQFUNC_R01 12
#define KELOX_SEQFUNC_R02 13
#define KELOX_SEQFUNC_R03 14
#define KELOX_SEQFUNC_R04 15
#define KELOX_SEQFUNC_R05 16
#define KELOX_SEQFUNC_R06 17
#define KELOX_SEQFUNC_R07 18
#define KELOX_SEQFUNC_R08 19
#define KELOX_SEQFUNC_R09 20
#define KELOX_SEQFUNC_R10 21
#define KELOX_SEQFUNC_R11 22
#define KELOX_SEQFUNC_R12 23
#define KELOX_SEQFUNC_S01 24
#define KELOX_SEQFUNC_S02 25
#define KELOX_SEQFUNC_S03 26
#define KELOX_SEQFUNC_S04 27
#define KELOX_SEQFUNC_S05 28
#define KELOX_SEQFUNC_S06 29
#define KELOX_SEQFUNC_S07 30
#define KELOX_SEQFUNC_S08 31
#define KELOX_SEQFUNC_S09 32
#define KELOX_SEQFUNC_S10 33
#define KELOX_SEQFUNC_S11 34
#define KELOX_SEQFUNC_S12 35
/** @} */

/** @addtogroup sequencer
    @{ */
/* sequenceControl: sequencer control command. */
#define KELOX_SEQTRIG_GO 0    /* "GO" */
#define KELOX_SEQTRIG_START 1 /* "STRT" */
#define KELOX_SEQTRIG_STOP 2  /* "STOP" */
#define KELOX_SEQTRIG_STEP 3  /* "STEP" */
#define KELOX_SEQTRIG_HOLD 4  /* "HOLD" */
/** @} */

/** @addtogroup utility
    @{ */
/* reg: status registers; only the three enable registers can be written. */
#define KELOX_REG_A 0       /* enable register A, "ERAE" */
#define KELOX_REG_B 1       /* enable register B, "ERBE" */
#define KELOX_REG_C 2       /* enable register C, "ERCE" */
#define KELOX_REG_A_EVENT 3 /* event register A, "ERA" */
#define KELOX_REG_B_EVENT 4 /* event register B, "ERB" */
#define KELOX_REG_C_EVENT 5 /* event register C, "ERC" */
#define KELOX_REG_A_COND 6  /* condition register A, "CRA" */
#define KELOX_REG_B_COND 7  /* condition register B, "CRB" */
/** @} */

/* ---- Initialize and close ---------------------------------------------- */
/** @defgroup session Initialize and close
 * A session is one connection to one supply, named by its VISA resource
 * name: TCPIP0::host::port::SOCKET, ASRL/dev/ttyUSB0::INSTR (the bundled VISA's
 * interfaces). Open it with reset to have every exchange checked against the
 * instrument's event status (see @ref status).
 * @{ */


/* Opens a session by VISA resource name; idQuery checks the manufacturer,
   resetDevice sends "*RST" and switches state checking on. On failure the
   handle is VI_NULL and nothing stays open. */
KELOX_API ViStatus _VI_FUNC kelox_init(ViConstRsrc resourceName, ViBoolean idQuery,
                                       ViBoolean resetDevice,
                                       ViSession *instrSession) KELOX_NOEXCEPT;
/* Closes the session and its resource manager session. */
KELOX_API ViStatus _VI_FUNC kelox_close(ViSession instrSession) KELOX_NOEXCEPT;

/** @} */

/* ---- Set points and limits (V 0.0 to 60.0, A 0.0 to 180.0, W 0.0 to 4000.0) */
/** @defgroup setpoints Set points and limits
 * Voltage in volts (0.0 to 60.0 V), current in amperes (0.0 to 180.0 A),
 * power in watts (0.0 to 4000.0 W). A set point must lie inside its limit
 * window, and a limit may not leave the set point outside (errors 202, 203);
 * kelox_ConfigureVoltage and kelox_ConfigureCurrent order their lines so that
 * they succeed from any start.
 * @{ */


/* Voltage set point "USET", 0.0 to 60.0 V. */
KELOX_API ViStatus _VI_FUNC kelox_SetVoltageValue(ViSession instrSession,
                                                  ViReal64 setVoltage) KELOX_NOEXCEPT;
/* Voltage set point held by the instrument, V. */
KELOX_API ViStatus _VI_FUNC kelox_GetVoltageValue(ViSession instrSession,
                                                  ViReal64 *setVoltage) KELOX_NOEXCEPT;
/* Lower or upper voltage limit "UL_L"/"UL_H", 0.0 to 60.0 V. limitType: KELOX_MIN or KELOX_MAX. */
KELOX_API ViStatus _VI_FUNC kelox_SetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 voltageValue) KELOX_NOEXCEPT;
/* Lower or upper voltage limit, V. */
KELOX_API ViStatus _VI_FUNC kelox_GetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 *voltageValue) KELOX_NOEXCEPT;
/* Current set point "ISET", 0.0 to 180.0 A. */
KELOX_API ViStatus _VI_FUNC kelox_SetCurrentValue(ViSession instrSession,
                                                  ViReal64 setCurrent) KELOX_NOEXCEPT;
/* Current set point held by the instrument, A. */
KELOX_API ViStatus _VI_FUNC kelox_GetCurrentValue(ViSession instrSession,
                                                  ViReal64 *setCurrent) KELOX_NOEXCEPT;
/* Lower or upper current limit "IL_L"/"IL_H", 0.0 to 180.0 A. */
KELOX_API ViStatus _VI_FUNC kelox_SetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 currentValue) KELOX_NOEXCEPT;
/* Lower or upper current limit, A. */
KELOX_API ViStatus _VI_FUNC kelox_GetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 *currentValue) KELOX_NOEXCEPT;
/* Power set point "PSET", 0.0 to 4000.0 W. */
KELOX_API ViStatus _VI_FUNC kelox_SetPowerValue(ViSession instrSession,
                                                ViReal64 setPower) KELOX_NOEXCEPT;
/* Power set point held by the instrument, W. */
KELOX_API ViStatus _VI_FUNC kelox_GetPowerValue(ViSession instrSession,
                                                ViReal64 *setPower) KELOX_NOEXCEPT;
/* Opens the window, then sets set point and window in an order that keeps
   the set point inside the window at every step. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureVoltage(ViSession instrSession, ViReal64 setVoltage,
                                                   ViReal64 voltageLimitLow,
                                                   ViReal64 voltageLimitHigh) KELOX_NOEXCEPT;
/* As kelox_ConfigureVoltage, for the current set point and window (A). */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureCurrent(ViSession instrSession, ViReal64 setCurrent,
                                                   ViReal64 currentLimitLow,
                                                   ViReal64 currentLimitHigh) KELOX_NOEXCEPT;

/** @} */

/* ---- Protection (OVP 3.0 to 80.0 V, OCP 3.0 to 240.0 A, delays 0.0 to 65.535 s) */
/** @defgroup protection Protection
 * Over-voltage protection level 3.0 to 80.0 V, over-current protection level
 * 3.0 to 240.0 A, delays 0.0 to 65.535 s. A protection trips when the
 * measured value stays above its level for its delay while it is on; the
 * trip switches the output off and sets its bit in condition register A
 * (16 OVP, 8 OCP) until the output is switched on again or the instrument is
 * reset.
 * @{ */


/* Over-voltage protection on (VI_TRUE) or off, "OVP". */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionState(ViSession instrSession,
                                                                ViBoolean ovpState) KELOX_NOEXCEPT;
/* Whether over-voltage protection is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionState(ViSession instrSession,
                                                                ViBoolean *ovpState) KELOX_NOEXCEPT;
/* Over-voltage protection level "OVSET", 3.0 to 80.0 V. */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionValue(ViSession instrSession,
                                                                ViReal64 ovpLevel) KELOX_NOEXCEPT;
/* Over-voltage protection level, V. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionValue(ViSession instrSession,
                                                                ViReal64 *ovpLevel) KELOX_NOEXCEPT;
/* Over-voltage protection delay "OV_DELAY", 0.0 to 65.535 s. */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionDelay(ViSession instrSession,
                                                                ViReal64 ovpDelay) KELOX_NOEXCEPT;
/* Over-voltage protection delay, s. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionDelay(ViSession instrSession,
                                                                ViReal64 *ovpDelay) KELOX_NOEXCEPT;
/* Over-current protection on (VI_TRUE) or off, "OCP". */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionState(ViSession instrSession,
                                                                ViBoolean ocpState) KELOX_NOEXCEPT;
/* Whether over-current protection is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionState(ViSession instrSession,
                                                                ViBoolean *ocpState) KELOX_NOEXCEPT;
/* Over-current protection level "OCSET", 3.0 to 240.0 A. */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionValue(ViSession instrSession,
                                                                ViReal64 ocpLevel) KELOX_NOEXCEPT;
/* Over-current protection level, A. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionValue(ViSession instrSession,
                                                                ViReal64 *ocpLevel) KELOX_NOEXCEPT;
/* Over-current protection delay "OC_DELAY", 0.0 to 65.535 s. */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionDelay(ViSession instrSession,
                                                                ViReal64 ocpDelay) KELOX_NOEXCEPT;
/* Over-current protection delay, s. */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionDelay(ViSession instrSession,
                                                                ViReal64 *ocpDelay) KELOX_NOEXCEPT;
/* Level (V), then delay, then state. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOvervoltageProtection(ViSession instrSession,
                                                                 ViBoolean ovpState,
                                                                 ViReal64 ovpLevel,
                                                                 ViReal64 ovpDelay) KELOX_NOEXCEPT;
/* As kelox_ConfigureOvervoltageProtection, for over-current (A). */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOvercurrentProtection(ViSession instrSession,
                                                                 ViBoolean ocpState,
                                                                 ViReal64 ocpLevel,
                                                                 ViReal64 ocpDelay) KELOX_NOEXCEPT;
/* Which protection has tripped (condition register A bits 16 and 8); either
   output may be NULL. */
KELOX_API ViStatus _VI_FUNC kelox_actProtectionStatus(ViSession instrSession, ViBoolean *ovpStatus,
                                                      ViBoolean *ocpStatus) KELOX_NOEXCEPT;

/** @} */

/* ---- Output and front panel -------------------------------------------- */
/** @defgroup output Output and front panel
 * The output switch, the output mode, the power-on state, the display, the
 * measurement filter, the internal sink and the constant-current regulation.
 * @{ */


/* Output on (VI_TRUE) or off, "OUTPUT". */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOutputState(ViSession instrSession,
                                                       ViBoolean outputState) KELOX_NOEXCEPT;
/* Whether the output is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetOutputState(ViSession instrSession,
                                                 ViBoolean *outputState) KELOX_NOEXCEPT;
/* outputMode: 0 OFF (output off), 1 CV (constant voltage), 2 CC (constant
   current), 3 OL, 4 CP (constant power). */
KELOX_API ViStatus _VI_FUNC kelox_GetOutputMode(ViSession instrSession,
                                                ViInt32 *outputMode) KELOX_NOEXCEPT;
/* powerOnMode: KELOX_RESET, KELOX_RECALL, KELOX_SBY. */
KELOX_API ViStatus _VI_FUNC kelox_SetPwrOnMode(ViSession instrSession,
                                               ViInt32 powerOnMode) KELOX_NOEXCEPT;
/* Power-on mode, 0 to 2. */
KELOX_API ViStatus _VI_FUNC kelox_GetPwrOnMode(ViSession instrSession,
                                               ViInt32 *powerOnMode) KELOX_NOEXCEPT;
/* displayA, displayB: the KELOX_DISPLAY_ values, 0 to 3. */
KELOX_API ViStatus _VI_FUNC kelox_SetDisplayFunction(ViSession instrSession, ViInt32 displayA,
                                                     ViInt32 displayB) KELOX_NOEXCEPT;
/* What the two display fields show; both outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetDisplayFunction(ViSession instrSession, ViInt32 *displayA,
                                                     ViInt32 *displayB) KELOX_NOEXCEPT;
/* filter: KELOX_FILTER_1MS to KELOX_FILTER_400MS (1 to 4). */
KELOX_API ViStatus _VI_FUNC kelox_SetMeasurementFilter(ViSession instrSession,
                                                       ViInt32 filter) KELOX_NOEXCEPT;
/* Measurement filter setting, as the instrument reports it. */
KELOX_API ViStatus _VI_FUNC kelox_GetMeasurementFilter(ViSession instrSession,
                                                       ViInt32 *filter) KELOX_NOEXCEPT;
/* Internal sink on (VI_TRUE) or off, "SINK". */
KELOX_API ViStatus _VI_FUNC kelox_SetInternalSinkState(ViSession instrSession,
                                                       ViBoolean internalSinkState) KELOX_NOEXCEPT;
/* Whether the internal sink is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetInternalSinkState(ViSession instrSession,
                                                       ViBoolean *internalSinkState) KELOX_NOEXCEPT;
/* regulation: KELOX_CONSTANT_R or KELOX_CONSTANT_L. */
KELOX_API ViStatus _VI_FUNC kelox_SetConstantCurrentRegulation(ViSession instrSession,
                                                               ViInt32 regulation) KELOX_NOEXCEPT;
/* Constant-current regulation, 0 or 1. */
KELOX_API ViStatus _VI_FUNC kelox_GetConstantCurrentRegulation(ViSession instrSession,
                                                               ViInt32 *regulation) KELOX_NOEXCEPT;

/** @} */

/* ---- Trigger, signal outputs and analog interface ---------------------- */
/** @defgroup trigger Trigger, signal outputs and analog interface
 * Two trigger modes, the functions of three signal outputs, the Sset switch
 * and the analog interface inputs for voltage (uext) and current (iext).
 * @{ */


/* triggerMode1, triggerMode2: the KELOX_TRIGGER_ values, 0 to 8. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureTriggerMode(ViSession instrSession, ViInt32 triggerMode1,
                                                       ViInt32 triggerMode2) KELOX_NOEXCEPT;
/* Both trigger modes; both outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetTriggerMode(ViSession instrSession, ViInt32 *triggerMode1,
                                                 ViInt32 *triggerMode2) KELOX_NOEXCEPT;
/* signal1 to signal3: the KELOX_SIGNAL_ values, 0 to 9. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSignalFunction(ViSession instrSession, ViInt32 signal1,
                                                          ViInt32 signal2,
                                                          ViInt32 signal3) KELOX_NOEXCEPT;
/* The functions of the three signal outputs; all outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetSignalFunction(ViSession instrSession, ViInt32 *signal1,
                                                    ViInt32 *signal2,
                                                    ViInt32 *signal3) KELOX_NOEXCEPT;
/* Sset on (VI_TRUE) or off, "SSET". */
KELOX_API ViStatus _VI_FUNC kelox_SetSset(ViSession instrSession, ViBoolean sset) KELOX_NOEXCEPT;
/* Whether Sset is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetSset(ViSession instrSession, ViBoolean *sset) KELOX_NOEXCEPT;
/* uext, iext: the KELOX_ANALOG_ values, 0 to 2. */
KELOX_API ViStatus _VI_FUNC kelox_SetAnalogInterfaceState(ViSession instrSession, ViInt32 uext,
                                                          ViInt32 iext) KELOX_NOEXCEPT;
/* Both analog interface inputs; both outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetAnalogInterfaceState(ViSession instrSession, ViInt32 *uext,
                                                          ViInt32 *iext) KELOX_NOEXCEPT;
/* Sset first, then the analog interface. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSignalOutputState(ViSession instrSession, ViInt32 uext,
                                                             ViInt32 iext,
                                                             ViBoolean sset) KELOX_NOEXCEPT;

/** @} */

/* ---- Sequencer (steps 1 to 4096, repetitions 0 to 255, times 0.001 to 65.535 s) */
/** @defgroup sequencer Sequencer
 * 4096 step memories, each with a voltage (V), a current (A), a time
 * (0.001 to 65.535 s)
 * and a function. A run covers the range set by kelox_SetSeqRange, once plus
 * the repetitions. While a run is active (RUN or HALT) the instrument refuses
 * set points, the range and setup recall (error 204).
 * @{ */


/* Repetitions of a sequence run "REPETITION", 0 to 255. */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqRepetition(ViSession instrSession,
                                                   ViInt32 sequenceRepetition) KELOX_NOEXCEPT;
/* Repetitions of a sequence run. */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqRepetition(ViSession instrSession,
                                                   ViInt32 *sequenceRepetition) KELOX_NOEXCEPT;
/* Default step time "TDEF", 0.001 to 65.535 s. */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqDefaultTime(ViSession instrSession,
                                                    ViReal64 defaultTime) KELOX_NOEXCEPT;
/* Default step time, s. */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqDefaultTime(ViSession instrSession,
                                                    ViReal64 *defaultTime) KELOX_NOEXCEPT;
/* sequenceControl: the KELOX_SEQTRIG_ values, 0 to 4. */
KELOX_API ViStatus _VI_FUNC kelox_actSendSeqTrigger(ViSession instrSession,
                                                    ViInt32 sequenceControl) KELOX_NOEXCEPT;
/* Stores one step "STORE": storageNumber 1 to 4096, setVoltage 0.0 to 60.0 V,
   setCurrent 0.0 to 180.0 A, setTime 0.001 to 65.535 s; setFunction: the KELOX_SEQFUNC_ values,
   0 to 35. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSeqStep(ViSession instrSession, ViInt32 storageNumber,
                                                   ViReal64 setVoltage, ViReal64 setCurrent,
                                                   ViReal64 setTime,
                                                   ViInt32 setFunction) KELOX_NOEXCEPT;
/* First and last step of a run "START_STOP", 1 to 4096 each. */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqRange(ViSession instrSession, ViInt32 startIndex,
                                              ViInt32 stopIndex) KELOX_NOEXCEPT;
/* First and last step of a run; both outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqRange(ViSession instrSession, ViInt32 *startIndex,
                                              ViInt32 *stopIndex) KELOX_NOEXCEPT;
/* Repetition, then default time (the instrument's unit), then range. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSeqSettings(ViSession instrSession, ViInt32 startIndex,
                                                       ViInt32 stopIndex,
                                                       ViInt32 sequenceRepetition,
                                                       ViReal64 defaultTime) KELOX_NOEXCEPT;
/* The reply to "SEQUENCE?", field by field: sequenceStatus 0 RDY (ready),
   1 RUN (running), 2 HALT (held); sequenceNumber, the storage number of the
   present step; repetition, the pass (1 is the first); step, the place of the
   step in the run range (1 is its first step). Ready, all three are 0. Every
   output may be NULL. */
KELOX_API ViStatus _VI_FUNC kelox_actSeqStatus(ViSession instrSession, ViInt32 *sequenceStatus,
                                               ViInt32 *sequenceNumber, ViInt32 *repetition,
                                               ViInt32 *step) KELOX_NOEXCEPT;

/** @} */

/* ---- Measurements and min/max capture ---------------------------------- */
/** @defgroup measure Measurements and min/max capture
 * Measured output voltage (V), current (A) and power (W), and the min/max
 * record: while capture is on, the instrument keeps the lowest and highest
 * measured voltage and current.
 * @{ */


/* Measured output voltage, V. */
KELOX_API ViStatus _VI_FUNC kelox_measOutVolt(ViSession instrSession,
                                              ViReal64 *outputVoltage) KELOX_NOEXCEPT;
/* Measured output current, A. */
KELOX_API ViStatus _VI_FUNC kelox_measOutCurr(ViSession instrSession,
                                              ViReal64 *outputCurrent) KELOX_NOEXCEPT;
/* Measured output power, W. */
KELOX_API ViStatus _VI_FUNC kelox_measOutPower(ViSession instrSession,
                                               ViReal64 *outputPower) KELOX_NOEXCEPT;
/* Recorded extremes, V and A; a NULL output is skipped. */
KELOX_API ViStatus _VI_FUNC kelox_fetchMinMax(ViSession instrSession, ViReal64 *minVoltage,
                                              ViReal64 *maxVoltage, ViReal64 *minCurrent,
                                              ViReal64 *maxCurrent) KELOX_NOEXCEPT;
/* Clears the min/max record ("MINMAX RST"). */
KELOX_API ViStatus _VI_FUNC kelox_resetMinMax(ViSession instrSession) KELOX_NOEXCEPT;
/* Thresholds first (V, V, A, A), then the state. */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureMinMax(ViSession instrSession, ViBoolean minmaxState,
                                                  ViReal64 minVoltage, ViReal64 maxVoltage,
                                                  ViReal64 minCurrent,
                                                  ViReal64 maxCurrent) KELOX_NOEXCEPT;
/* Min/max capture on (VI_TRUE) or off, "MINMAX". */
KELOX_API ViStatus _VI_FUNC kelox_SetMinMaxState(ViSession instrSession,
                                                 ViBoolean minmaxState) KELOX_NOEXCEPT;
/* Whether min/max capture is on. */
KELOX_API ViStatus _VI_FUNC kelox_GetMinMaxState(ViSession instrSession,
                                                 ViBoolean *minmaxState) KELOX_NOEXCEPT;
/* Min/max thresholds "UI_C_SET": voltages 0.0 to 60.0 V, currents 0.0 to 180.0 A.
   They set where the U_LO, U_HI, I_LO and I_HI signals switch (CRB bits 1 to
   8); they do not limit the capture. */
KELOX_API ViStatus _VI_FUNC kelox_SetMinMaxValues(ViSession instrSession, ViReal64 minVoltage,
                                                  ViReal64 maxVoltage, ViReal64 minCurrent,
                                                  ViReal64 maxCurrent) KELOX_NOEXCEPT;
/* Min/max thresholds, V and A; all four outputs required. */
KELOX_API ViStatus _VI_FUNC kelox_GetMinMaxValues(ViSession instrSession, ViReal64 *minVoltage,
                                                  ViReal64 *maxVoltage, ViReal64 *minCurrent,
                                                  ViReal64 *maxCurrent) KELOX_NOEXCEPT;

/** @} */

/* ---- Utility functions ------------------------------------------------- */
/** @defgroup utility Utility functions
 * Errors and the event-status check, status registers, setup memories, raw
 * I/O, reset, self-test and revisions.
 *
 * Register bits as kelox-sim sets them (condition register A bits 16 and 8
 * are the instrument's protection trips):
 *
 * | Bit | CRA (condition A) | CRB (condition B) | ERC (events C) |
 * |---|---|---|---|
 * | 1 | constant voltage | output on, U below the min/max Umin | sequence run ended |
 * | 2 | constant current | output on, U above Umax | setup saved |
 * | 4 | constant power | output on, I below Imin | setup recalled |
 * | 8 | OCP tripped | output on, I above Imax | min/max record reset |
 * | 16 | OVP tripped | sequencer running | reset ("*RST") |
 * | 32 | output on | sequencer halted | a protection tripped |
 * | 64 | internal sink on | min/max capture on | |
 * | 128 | | Sset on | |
 *
 * Event registers A and B latch the bits that came on in CRA and CRB; event
 * registers clear when read. The enable registers are stored and read back.
 * @{ */


/* Text of a status code; errMessage holds at least 256 characters. */
KELOX_API ViStatus _VI_FUNC kelox_error_message(ViSession instrSession, ViStatus statusCode,
                                                ViChar errMessage[]) KELOX_NOEXCEPT;
/* The instrument's last error number ("ERROR?", 0 for none; reading clears
   it; see @ref status for the numbers); errorCode may be NULL; errorMessage
   is not written. */
KELOX_API ViStatus _VI_FUNC kelox_error_query(ViSession instrSession, ViInt32 *errorCode,
                                              ViChar errorMessage[]) KELOX_NOEXCEPT;
/* Switches the event-status check after every exchange on or off. It is
   off after kelox_init without reset: a refused line then returns VI_SUCCESS.
   On, a refused line returns KELOX_ERROR_INSTRUMENT_ERROR. */
KELOX_API ViStatus _VI_FUNC kelox_errorCheckState(ViSession instrSession,
                                                  ViBoolean stateChecking) KELOX_NOEXCEPT;
/* reg: KELOX_REG_A to KELOX_REG_C; enable: 0 to 255, the bits of the
   register it enables (see the table above). */
KELOX_API ViStatus _VI_FUNC kelox_SetStatusRegister(ViSession instrSession, ViInt32 reg,
                                                    ViInt32 enable) KELOX_NOEXCEPT;
/* reg: any KELOX_REG_ value; reading an event register clears it. */
KELOX_API ViStatus _VI_FUNC kelox_getStatusRegister(ViSession instrSession, ViInt32 reg,
                                                    ViInt32 *registerValue) KELOX_NOEXCEPT;
/* Saves the present setup into memory userSetup, 1 to 12 ("*SAV"). Setup memories 1 to 12. */
KELOX_API ViStatus _VI_FUNC kelox_SaveSetup(ViSession instrSession,
                                            ViInt32 userSetup) KELOX_NOEXCEPT;
/* Recalls setup memory setupNumber, 1 to 12 ("*RCL"). */
KELOX_API ViStatus _VI_FUNC kelox_RecallSetup(ViSession instrSession,
                                              ViInt32 setupNumber) KELOX_NOEXCEPT;
/* Sends the text and one line feed, unchecked. */
KELOX_API ViStatus _VI_FUNC kelox_writeInstrData(ViSession instrSession,
                                                 ViConstString writeBuffer) KELOX_NOEXCEPT;
/* Reads at most numberBytesToRead raw bytes (no terminator added);
   numbytesRead may be NULL. */
KELOX_API ViStatus _VI_FUNC kelox_readInstrData(ViSession instrSession, ViInt32 numberBytesToRead,
                                                ViChar readBuffer[],
                                                ViInt32 *numbytesRead) KELOX_NOEXCEPT;
/* Sends "*RST" and waits 0.1 s. */
KELOX_API ViStatus _VI_FUNC kelox_reset(ViSession instrSession) KELOX_NOEXCEPT;
/* "*TST?"; selfTestResult may be NULL; selfTestMessage is not written. */
KELOX_API ViStatus _VI_FUNC kelox_self_test(ViSession instrSession, ViInt16 *selfTestResult,
                                            ViChar selfTestMessage[]) KELOX_NOEXCEPT;
/* Driver revision and instrument firmware revision, 256 characters each. */
KELOX_API ViStatus _VI_FUNC kelox_revision_query(ViSession instrSession,
                                                 ViChar instrumentDriverRevision[],
                                                 ViChar firmwareRevision[]) KELOX_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KELOX_32_H */
