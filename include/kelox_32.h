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
 * The tables of command words, ratings, keyword spellings and instrument
 * error numbers below, and the parameter lines with a range, unit or
 * choices, are written from the driver's description of the instrument
 * (src/model/description.hpp), each between a "generated" HTML comment and
 * its end marker (Doxygen drops them). Change the description,
 * not the header, and rewrite them with
 *   kelox-describe header include/kelox_32.h > kelox_32.h.new
 *   mv kelox_32.h.new include/kelox_32.h
 * (the test api.header_description fails while they differ).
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
 * an error (negative); kelox_error_message gives the text of any status.
 * Each function lists what it returns: VI_SUCCESS, the parameter errors of
 * the checks it makes (VI_ERROR_PARAMETERn, n the position of the argument,
 * the session being 1), the instrument's refusal, the faults of a reply. The
 * VISA statuses of an exchange, which pass through from VISA unchanged, are
 * listed once, here; each function that talks to the instrument names
 * VI_ERROR_TMO and links to this list:
 *
 * @anchor io_errors
 * | Status | When |
 * |---|---|
 * | VI_ERROR_TMO | the exchange did not end within the session's time-out (VI_ATTR_TMO_VALUE, 10 s after kelox_init) |
 * | VI_ERROR_CONN_LOST | the instrument closed the connection |
 * | VI_ERROR_IO | the transport failed |
 * | VI_ERROR_INV_OBJECT | instrSession is no open session, or kelox_close on it has begun |
 * | VI_ERROR_ALLOC | no memory for a line, or at kelox_init for the session's record |
 * | VI_ERROR_INSTR_INTERPRETING_RESPONSE | with state checking on, the reply to "*ESR?" held no number |
 *
 * kelox_error_message and kelox_errorCheckState exchange nothing and return
 * none of these. The functions that never send "*ESR?" (kelox_actProtectionStatus,
 * kelox_revision_query, the raw I/O) do not return the last row's status for
 * that reason.
 *
 * With state checking on, a line the instrument refuses gives
 * KELOX_ERROR_INSTRUMENT_ERROR: its event status ("*ESR?") had one of the
 * bits 0x04 (query error), 0x08 (device error), 0x10 (execution error) or
 * 0x20 (command error). kelox_error_query then reads the number of the last
 * error; the numbers and their meanings (the kelox tool and the Python
 * package print them with the number) are:
 *
 * <!-- generated: instrument errors -->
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
 * <!-- /generated -->
 *
 * @par Example
 * @include status.c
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
/* limitType of the limit functions.
 * <!-- generated: limit types -->
 * | Value | Constant | Voltage | Current |
 * |---|---|---|---|
 * | 0 | KELOX_MIN | UL_L | IL_L |
 * | 1 | KELOX_MAX | UL_H | IL_H |
 * <!-- /generated -->
 */
#define KELOX_MIN 0 /* lower limit */
#define KELOX_MAX 1 /* upper limit */
/** @} */

/** @addtogroup output
    @{ */
/* powerOnMode: state of the output after power-on.
 * <!-- generated: power-on modes -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_RESET | RST |
 * | 1 | KELOX_RECALL | RCL |
 * | 2 | KELOX_SBY | SBY |
 * <!-- /generated -->
 */
#define KELOX_RESET 0
#define KELOX_RECALL 1
#define KELOX_SBY 2
/** @} */

/** @addtogroup output
    @{ */
/* displayA and displayB: the value is the index in the table of the
 * parameter it is passed in.
 *
 * displayA:
 * <!-- generated: display A -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_DISPLAY_OFF | OFF |
 * | 1 | KELOX_DISPLAY_UOUT | UO |
 * | 2 | KELOX_DISPLAY_USET | US |
 * | 3 | KELOX_DISPLAY_PSET | PS |
 * <!-- /generated -->
 *
 * displayB:
 * <!-- generated: display B -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_DISPLAY_OFF | OFF |
 * | 1 | KELOX_DISPLAY_IOUT | IO |
 * | 2 | KELOX_DISPLAY_ISET | IS |
 * | 3 | KELOX_DISPLAY_POUT | PO |
 * <!-- /generated -->
 */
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
/* regulation: constant-current regulation.
 * <!-- generated: regulations -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_CONSTANT_R | R |
 * | 1 | KELOX_CONSTANT_L | L |
 * <!-- /generated -->
 */
#define KELOX_CONSTANT_R 0
#define KELOX_CONSTANT_L 1
/** @} */

/** @addtogroup trigger
    @{ */
/* triggerMode1, triggerMode2.
 * <!-- generated: trigger modes -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_TRIGGER_OFF | OFF |
 * | 1 | KELOX_TRIGGER_OUT | OUT |
 * | 2 | KELOX_TRIGGER_SQS | SQS |
 * | 3 | KELOX_TRIGGER_SEQ | SEQ |
 * | 4 | KELOX_TRIGGER_LOC | LLO |
 * | 5 | KELOX_TRIGGER_MINMAX | MIN |
 * | 6 | KELOX_TRIGGER_AIX | AIX |
 * | 7 | KELOX_TRIGGER_AIU | AIU |
 * | 8 | KELOX_TRIGGER_AII | AII |
 * <!-- /generated -->
 */
#define KELOX_TRIGGER_OFF 0
#define KELOX_TRIGGER_OUT 1
#define KELOX_TRIGGER_SQS 2
#define KELOX_TRIGGER_SEQ 3
#define KELOX_TRIGGER_LOC 4
#define KELOX_TRIGGER_MINMAX 5
#define KELOX_TRIGGER_AIX 6
#define KELOX_TRIGGER_AIU 7
#define KELOX_TRIGGER_AII 8
/** @} */

/** @addtogroup trigger
    @{ */
/* signal1 to signal3: function of a signal output.
 * <!-- generated: signal functions -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_SIGNAL_OFF | OFF |
 * | 1 | KELOX_SIGNAL_ON | ON |
 * | 2 | KELOX_SIGNAL_OUT | OUT |
 * | 3 | KELOX_SIGNAL_MODE | MODE |
 * | 4 | KELOX_SIGNAL_SEQ | SEQ |
 * | 5 | KELOX_SIGNAL_SSET | SSET |
 * | 6 | KELOX_SIGNAL_ULOW | U_LO |
 * | 7 | KELOX_SIGNAL_UHIG | U_HI |
 * | 8 | KELOX_SIGNAL_ILOW | I_LO |
 * | 9 | KELOX_SIGNAL_IHIG | I_HI |
 * <!-- /generated -->
 */
#define KELOX_SIGNAL_OFF 0
#define KELOX_SIGNAL_ON 1
#define KELOX_SIGNAL_OUT 2
#define KELOX_SIGNAL_MODE 3
#define KELOX_SIGNAL_SEQ 4
#define KELOX_SIGNAL_SSET 5
#define KELOX_SIGNAL_ULOW 6
#define KELOX_SIGNAL_UHIG 7
#define KELOX_SIGNAL_ILOW 8
#define KELOX_SIGNAL_IHIG 9
/** @} */

/** @addtogroup trigger
    @{ */
/* uext, iext: analog interface inputs.
 * <!-- generated: analog inputs -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_ANALOG_OFF | OFF |
 * | 1 | KELOX_ANALOG_ON | ON |
 * | 2 | KELOX_ANALOG_SSET | SSET |
 * <!-- /generated -->
 */
#define KELOX_ANALOG_OFF 0
#define KELOX_ANALOG_ON 1
#define KELOX_ANALOG_SSET 2
/** @} */

/** @addtogroup sequencer
    @{ */
/* setFunction: function of a sequence step (0 to 35). As kelox-sim runs them,
 * by the constants' names after KELOX_SEQFUNC: _CLR an empty step, held for
 * the default time; _NF sets U and I; _RU ramps the voltage to U over the step
 * time and sets I; _RI ramps the current to I and sets U; _SOFF, _SON set U and
 * I and Sset off or on; _AUOF, _AUON, _AUSS set U and I and the voltage analog
 * input to KELOX_ANALOG_OFF, _ON or _SSET; _AIOF, _AION, _AISS the same for the
 * current analog input; _R01 to _R12 recall that setup memory (U and I are not
 * applied); _S01 to _S12 set U and I, then save the setup into that memory.
 * <!-- generated: step functions -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_SEQFUNC_CLR | CLR |
 * | 1 | KELOX_SEQFUNC_NF | NF |
 * | 2 | KELOX_SEQFUNC_RU | RU |
 * | 3 | KELOX_SEQFUNC_RI | RI |
 * | 4 | KELOX_SEQFUNC_SOFF | SOFF |
 * | 5 | KELOX_SEQFUNC_SON | S_ON |
 * | 6 | KELOX_SEQFUNC_AUOF | AUOF |
 * | 7 | KELOX_SEQFUNC_AUON | AUON |
 * | 8 | KELOX_SEQFUNC_AUSS | AUSS |
 * | 9 | KELOX_SEQFUNC_AIOF | AIOF |
 * | 10 | KELOX_SEQFUNC_AION | AION |
 * | 11 | KELOX_SEQFUNC_AISS | AISS |
 * | 12 | KELOX_SEQFUNC_R01 | R01 |
 * | 13 | KELOX_SEQFUNC_R02 | R02 |
 * | 14 | KELOX_SEQFUNC_R03 | R03 |
 * | 15 | KELOX_SEQFUNC_R04 | R04 |
 * | 16 | KELOX_SEQFUNC_R05 | R05 |
 * | 17 | KELOX_SEQFUNC_R06 | R06 |
 * | 18 | KELOX_SEQFUNC_R07 | R07 |
 * | 19 | KELOX_SEQFUNC_R08 | R08 |
 * | 20 | KELOX_SEQFUNC_R09 | R09 |
 * | 21 | KELOX_SEQFUNC_R10 | R10 |
 * | 22 | KELOX_SEQFUNC_R11 | R11 |
 * | 23 | KELOX_SEQFUNC_R12 | R12 |
 * | 24 | KELOX_SEQFUNC_S01 | S01 |
 * | 25 | KELOX_SEQFUNC_S02 | S02 |
 * | 26 | KELOX_SEQFUNC_S03 | S03 |
 * | 27 | KELOX_SEQFUNC_S04 | S04 |
 * | 28 | KELOX_SEQFUNC_S05 | S05 |
 * | 29 | KELOX_SEQFUNC_S06 | S06 |
 * | 30 | KELOX_SEQFUNC_S07 | S07 |
 * | 31 | KELOX_SEQFUNC_S08 | S08 |
 * | 32 | KELOX_SEQFUNC_S09 | S09 |
 * | 33 | KELOX_SEQFUNC_S10 | S10 |
 * | 34 | KELOX_SEQFUNC_S11 | S11 |
 * | 35 | KELOX_SEQFUNC_S12 | S12 |
 * <!-- /generated -->
 */
#define KELOX_SEQFUNC_CLR 0
#define KELOX_SEQFUNC_NF 1
#define KELOX_SEQFUNC_RU 2
#define KELOX_SEQFUNC_RI 3
#define KELOX_SEQFUNC_SOFF 4
#define KELOX_SEQFUNC_SON 5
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
/* sequenceControl: sequencer control command.
 * <!-- generated: sequencer controls -->
 * | Value | Constant | Instrument's word |
 * |---|---|---|
 * | 0 | KELOX_SEQTRIG_GO | GO |
 * | 1 | KELOX_SEQTRIG_START | STRT |
 * | 2 | KELOX_SEQTRIG_STOP | STOP |
 * | 3 | KELOX_SEQTRIG_STEP | STEP |
 * | 4 | KELOX_SEQTRIG_HOLD | HOLD |
 * <!-- /generated -->
 */
#define KELOX_SEQTRIG_GO 0
#define KELOX_SEQTRIG_START 1
#define KELOX_SEQTRIG_STOP 2
#define KELOX_SEQTRIG_STEP 3
#define KELOX_SEQTRIG_HOLD 4
/** @} */

/** @addtogroup utility
    @{ */
/* reg: status registers; only the three enable registers can be written.
 * <!-- generated: status registers -->
 * | Value | Constant | Command |
 * |---|---|---|
 * | 0 | KELOX_REG_A | ERAE, ERAE? |
 * | 1 | KELOX_REG_B | ERBE, ERBE? |
 * | 2 | KELOX_REG_C | ERCE, ERCE? |
 * | 3 | KELOX_REG_A_EVENT | ERA? |
 * | 4 | KELOX_REG_B_EVENT | ERB? |
 * | 5 | KELOX_REG_C_EVENT | ERC? |
 * | 6 | KELOX_REG_A_COND | CRA? |
 * | 7 | KELOX_REG_B_COND | CRB? |
 * <!-- /generated -->
 */
#define KELOX_REG_A 0       /* enable register A */
#define KELOX_REG_B 1       /* enable register B */
#define KELOX_REG_C 2       /* enable register C */
#define KELOX_REG_A_EVENT 3 /* event register A */
#define KELOX_REG_B_EVENT 4 /* event register B */
#define KELOX_REG_C_EVENT 5 /* event register C */
#define KELOX_REG_A_COND 6  /* condition register A */
#define KELOX_REG_B_COND 7  /* condition register B */
/** @} */

/* ---- Initialize and close ---------------------------------------------- */
/** @defgroup session Initialize and close
 * A session is one connection to one supply, named by its VISA resource
 * name: TCPIP0::host::port::SOCKET, ASRL/dev/ttyUSB0::INSTR (the bundled VISA's
 * interfaces). Open it with reset to have every exchange checked against the
 * instrument's event status (see @ref status).
 *
 * @par Example
 * @include session.c
 * @{ */


/* Opens a session by VISA resource name. idQuery checks the manufacturer in
 * the "*IDN?" reply; resetDevice resets the instrument as kelox_reset does and
 * switches state checking on (without it, checking starts off). When opening
 * fails, the handle is VI_NULL and nothing stays open.
 * @param[in] resourceName VISA resource name, such as TCPIP0::host::5025::SOCKET; VISA parses it.
 * @param[in] idQuery VI_TRUE to check the manufacturer, VI_FALSE not to.
 * @param[in] resetDevice VI_TRUE to reset the instrument and switch state checking on, VI_FALSE not
 *     to.
 * @param[out] instrSession Receives the new session, or VI_NULL when opening or a check fails (a
 *     parameter error leaves it as it was); not NULL.
 * @retval VI_SUCCESS The session is open.
 * @retval VI_ERROR_PARAMETER2 idQuery is neither VI_TRUE nor VI_FALSE; nothing opened.
 * @retval VI_ERROR_PARAMETER3 resetDevice is neither VI_TRUE nor VI_FALSE; nothing opened.
 * @retval VI_ERROR_PARAMETER4 instrSession is NULL; nothing opened.
 * @retval VI_ERROR_FAIL_ID_QUERY Another manufacturer answered the identification query.
 * @retval VI_ERROR_RSRC_NFOUND No instrument answers at that address (VISA's status of opening).
 * @retval VI_ERROR_INV_RSRC_NAME VISA cannot parse resourceName.
 * @retval VI_ERROR_TMO The identification query or the reset did not end within the time-out; the
 *     other I/O errors: @ref io_errors "I/O errors".
 */
KELOX_API ViStatus _VI_FUNC kelox_init(ViConstRsrc resourceName, ViBoolean idQuery,
                                       ViBoolean resetDevice,
                                       ViSession *instrSession) KELOX_NOEXCEPT;
/* Closes the session and its resource manager session. A call still running
 * on the session in another thread, one blocked without a time-out included,
 * ends with an error; the driver's record is freed once it has left.
 * @param[in] instrSession Session from kelox_init.
 * @retval VI_SUCCESS Closed.
 * @retval VI_ERROR_INV_OBJECT instrSession is no open session (a viClose of its resource manager
 *     closed it already: the record is freed all the same), or another kelox_close on it has begun.
 */
KELOX_API ViStatus _VI_FUNC kelox_close(ViSession instrSession) KELOX_NOEXCEPT;

/** @} */

/* ---- Set points and limits --------------------------------------------- */
/** @defgroup setpoints Set points and limits
 * Voltage in volts, current in amperes, power in watts, in these ranges:
 *
 * <!-- generated: set point commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_SetVoltageValue, kelox_GetVoltageValue | USET, USET? | 0.0 to 60.0 V |
 * | kelox_SetVoltageLimitValue, kelox_GetVoltageLimitValue | UL_L, UL_L?, UL_H, UL_H? | 0.0 to 60.0 V |
 * | kelox_SetCurrentValue, kelox_GetCurrentValue | ISET, ISET? | 0.0 to 180.0 A |
 * | kelox_SetCurrentLimitValue, kelox_GetCurrentLimitValue | IL_L, IL_L?, IL_H, IL_H? | 0.0 to 180.0 A |
 * | kelox_SetPowerValue, kelox_GetPowerValue | PSET, PSET? | 0.0 to 4000.0 W |
 * <!-- /generated -->
 *
 * A set point must lie inside its limit window, and a limit may not leave the
 * set point outside (the instrument refuses either, see @ref status);
 * kelox_ConfigureVoltage and kelox_ConfigureCurrent order their lines so that
 * they succeed from any start.
 *
 * @par Example
 * @include setpoints.c
 * @{ */


/* Voltage set point.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetVoltageValue -->
 * @param[in] setVoltage Voltage set point, 0.0 to 60.0 V.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setVoltage is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. The instrument refuses a set point outside its limit window
 *     (202).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetVoltageValue(ViSession instrSession,
                                                  ViReal64 setVoltage) KELOX_NOEXCEPT;
/* Voltage set point held by the instrument.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetVoltageValue -->
 * @param[out] setVoltage Receives the voltage set point, in V; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 setVoltage is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetVoltageValue(ViSession instrSession,
                                                  ViReal64 *setVoltage) KELOX_NOEXCEPT;
/* Lower or upper voltage limit.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetVoltageLimitValue -->
 * @param[in] limitType KELOX_MIN for the lower limit (UL_L), KELOX_MAX for the upper one (UL_H).
 * @param[in] voltageValue The limit, 0.0 to 60.0 V.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 limitType is neither KELOX_MIN nor KELOX_MAX; nothing sent.
 * @retval VI_ERROR_PARAMETER3 voltageValue is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. The instrument refuses a limit that would leave the set point
 *     outside the window (203).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 voltageValue) KELOX_NOEXCEPT;
/* Lower or upper voltage limit.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetVoltageLimitValue -->
 * @param[in] limitType KELOX_MIN for the lower limit (UL_L), KELOX_MAX for the upper one (UL_H).
 * @param[out] voltageValue Receives the limit, in V; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 limitType is neither KELOX_MIN nor KELOX_MAX; nothing sent.
 * @retval VI_ERROR_PARAMETER3 voltageValue is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 *voltageValue) KELOX_NOEXCEPT;
/* Current set point.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetCurrentValue -->
 * @param[in] setCurrent Current set point, 0.0 to 180.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setCurrent is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. The instrument refuses a set point outside its limit window
 *     (202).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetCurrentValue(ViSession instrSession,
                                                  ViReal64 setCurrent) KELOX_NOEXCEPT;
/* Current set point held by the instrument.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetCurrentValue -->
 * @param[out] setCurrent Receives the current set point, in A; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 setCurrent is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetCurrentValue(ViSession instrSession,
                                                  ViReal64 *setCurrent) KELOX_NOEXCEPT;
/* Lower or upper current limit.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetCurrentLimitValue -->
 * @param[in] limitType KELOX_MIN for the lower limit (IL_L), KELOX_MAX for the upper one (IL_H).
 * @param[in] currentValue The limit, 0.0 to 180.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 limitType is neither KELOX_MIN nor KELOX_MAX; nothing sent.
 * @retval VI_ERROR_PARAMETER3 currentValue is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. The instrument refuses a limit that would leave the set point
 *     outside the window (203).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 currentValue) KELOX_NOEXCEPT;
/* Lower or upper current limit.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetCurrentLimitValue -->
 * @param[in] limitType KELOX_MIN for the lower limit (IL_L), KELOX_MAX for the upper one (IL_H).
 * @param[out] currentValue Receives the limit, in A; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 limitType is neither KELOX_MIN nor KELOX_MAX; nothing sent.
 * @retval VI_ERROR_PARAMETER3 currentValue is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                                       ViReal64 *currentValue) KELOX_NOEXCEPT;
/* Power set point.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetPowerValue -->
 * @param[in] setPower Power set point, 0.0 to 4000.0 W.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setPower is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetPowerValue(ViSession instrSession,
                                                ViReal64 setPower) KELOX_NOEXCEPT;
/* Power set point held by the instrument.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetPowerValue -->
 * @param[out] setPower Receives the power set point, in W; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 setPower is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetPowerValue(ViSession instrSession,
                                                ViReal64 *setPower) KELOX_NOEXCEPT;
/* Opens the window to the whole range, then sets set point and window in an
 * order that keeps the set point inside the window at every step: set point to
 * the new lower limit, lower limit, upper limit, set point. Six lines; each
 * argument is checked when its step is reached.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureVoltage -->
 * @param[in] setVoltage Set point, 0.0 to 60.0 V.
 * @param[in] voltageLimitLow Lower limit, 0.0 to 60.0 V.
 * @param[in] voltageLimitHigh Upper limit, 0.0 to 60.0 V.
 * <!-- /generated -->
 * @retval VI_SUCCESS All six lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setVoltage is outside its range or NaN (the new window has been set),
 *     or voltageLimitLow is, which the set point takes first (the window has been opened).
 * @retval VI_ERROR_PARAMETER4 voltageLimitHigh is outside its range or NaN; the window has been
 *     opened and the set point and the lower limit moved to voltageLimitLow.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent. An upper limit below the lower one (203) or a set point outside the
 *     new window (202) is refused.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureVoltage(ViSession instrSession, ViReal64 setVoltage,
                                                   ViReal64 voltageLimitLow,
                                                   ViReal64 voltageLimitHigh) KELOX_NOEXCEPT;
/* As kelox_ConfigureVoltage, for the current set point and window.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureCurrent -->
 * @param[in] setCurrent Set point, 0.0 to 180.0 A.
 * @param[in] currentLimitLow Lower limit, 0.0 to 180.0 A.
 * @param[in] currentLimitHigh Upper limit, 0.0 to 180.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS All six lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setCurrent is outside its range or NaN (the new window has been set),
 *     or currentLimitLow is, which the set point takes first (the window has been opened).
 * @retval VI_ERROR_PARAMETER4 currentLimitHigh is outside its range or NaN; the window has been
 *     opened and the set point and the lower limit moved to currentLimitLow.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent. An upper limit below the lower one (203) or a set point outside the
 *     new window (202) is refused.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureCurrent(ViSession instrSession, ViReal64 setCurrent,
                                                   ViReal64 currentLimitLow,
                                                   ViReal64 currentLimitHigh) KELOX_NOEXCEPT;

/** @} */

/* ---- Protection -------------------------------------------------------- */
/** @defgroup protection Protection
 * Levels in volts and amperes, delays in seconds, in these ranges:
 *
 * <!-- generated: protection commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_SetOvervoltageProtectionState, kelox_GetOvervoltageProtectionState | OVP, OVP? |  |
 * | kelox_SetOvervoltageProtectionValue, kelox_GetOvervoltageProtectionValue | OVSET, OVSET? | 3.0 to 80.0 V |
 * | kelox_SetOvervoltageProtectionDelay, kelox_GetOvervoltageProtectionDelay | OV_DELAY, OV_DELAY? | 0.0 to 65.535 s |
 * | kelox_SetOvercurrentProtectionState, kelox_GetOvercurrentProtectionState | OCP, OCP? |  |
 * | kelox_SetOvercurrentProtectionValue, kelox_GetOvercurrentProtectionValue | OCSET, OCSET? | 3.0 to 240.0 A |
 * | kelox_SetOvercurrentProtectionDelay, kelox_GetOvercurrentProtectionDelay | OC_DELAY, OC_DELAY? | 0.0 to 65.535 s |
 * <!-- /generated -->
 *
 * A protection trips when the
 * measured value stays above its level for its delay while it is on; the
 * trip switches the output off and sets its bit in condition register A
 * (16 OVP, 8 OCP) until the output is switched on again or the instrument is
 * reset.
 *
 * @par Example
 * @include protection.c
 * @{ */


/* Over-voltage protection on or off.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] ovpState VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ovpState is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionState(ViSession instrSession,
                                                                ViBoolean ovpState) KELOX_NOEXCEPT;
/* Whether over-voltage protection is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] ovpState Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ovpState is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionState(ViSession instrSession,
                                                                ViBoolean *ovpState) KELOX_NOEXCEPT;
/* Over-voltage protection level.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetOvervoltageProtectionValue -->
 * @param[in] ovpLevel Over-voltage protection level, 3.0 to 80.0 V.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ovpLevel is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionValue(ViSession instrSession,
                                                                ViReal64 ovpLevel) KELOX_NOEXCEPT;
/* Over-voltage protection level.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetOvervoltageProtectionValue -->
 * @param[out] ovpLevel Receives the over-voltage protection level, in V; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ovpLevel is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionValue(ViSession instrSession,
                                                                ViReal64 *ovpLevel) KELOX_NOEXCEPT;
/* Over-voltage protection delay.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetOvervoltageProtectionDelay -->
 * @param[in] ovpDelay Over-voltage protection delay, 0.0 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ovpDelay is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvervoltageProtectionDelay(ViSession instrSession,
                                                                ViReal64 ovpDelay) KELOX_NOEXCEPT;
/* Over-voltage protection delay.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetOvervoltageProtectionDelay -->
 * @param[out] ovpDelay Receives the over-voltage protection delay, in s; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ovpDelay is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvervoltageProtectionDelay(ViSession instrSession,
                                                                ViReal64 *ovpDelay) KELOX_NOEXCEPT;
/* Over-current protection on or off.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] ocpState VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ocpState is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionState(ViSession instrSession,
                                                                ViBoolean ocpState) KELOX_NOEXCEPT;
/* Whether over-current protection is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] ocpState Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ocpState is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionState(ViSession instrSession,
                                                                ViBoolean *ocpState) KELOX_NOEXCEPT;
/* Over-current protection level.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetOvercurrentProtectionValue -->
 * @param[in] ocpLevel Over-current protection level, 3.0 to 240.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ocpLevel is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionValue(ViSession instrSession,
                                                                ViReal64 ocpLevel) KELOX_NOEXCEPT;
/* Over-current protection level.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetOvercurrentProtectionValue -->
 * @param[out] ocpLevel Receives the over-current protection level, in A; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ocpLevel is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionValue(ViSession instrSession,
                                                                ViReal64 *ocpLevel) KELOX_NOEXCEPT;
/* Over-current protection delay.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetOvercurrentProtectionDelay -->
 * @param[in] ocpDelay Over-current protection delay, 0.0 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ocpDelay is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetOvercurrentProtectionDelay(ViSession instrSession,
                                                                ViReal64 ocpDelay) KELOX_NOEXCEPT;
/* Over-current protection delay.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetOvercurrentProtectionDelay -->
 * @param[out] ocpDelay Receives the over-current protection delay, in s; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 ocpDelay is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOvercurrentProtectionDelay(ViSession instrSession,
                                                                ViReal64 *ocpDelay) KELOX_NOEXCEPT;
/* Level, then delay, then state: three lines, each argument checked when its
 * line is reached.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] ovpState VI_TRUE for on, VI_FALSE for off.
 * <!-- generated: parameters of kelox_ConfigureOvervoltageProtection -->
 * @param[in] ovpLevel Over-voltage protection level, 3.0 to 80.0 V.
 * @param[in] ovpDelay Over-voltage protection delay, 0.0 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS All three lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ovpState is neither VI_TRUE nor VI_FALSE; level and delay have been
 *     sent.
 * @retval VI_ERROR_PARAMETER3 ovpLevel is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER4 ovpDelay is outside its range or NaN; the level has been sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOvervoltageProtection(ViSession instrSession,
                                                                 ViBoolean ovpState,
                                                                 ViReal64 ovpLevel,
                                                                 ViReal64 ovpDelay) KELOX_NOEXCEPT;
/* As kelox_ConfigureOvervoltageProtection, for over-current.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] ocpState VI_TRUE for on, VI_FALSE for off.
 * <!-- generated: parameters of kelox_ConfigureOvercurrentProtection -->
 * @param[in] ocpLevel Over-current protection level, 3.0 to 240.0 A.
 * @param[in] ocpDelay Over-current protection delay, 0.0 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS All three lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 ocpState is neither VI_TRUE nor VI_FALSE; level and delay have been
 *     sent.
 * @retval VI_ERROR_PARAMETER3 ocpLevel is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER4 ocpDelay is outside its range or NaN; the level has been sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOvercurrentProtection(ViSession instrSession,
                                                                 ViBoolean ocpState,
                                                                 ViReal64 ocpLevel,
                                                                 ViReal64 ocpDelay) KELOX_NOEXCEPT;
/* Which protection has tripped (condition register A bits 16 and 8), read
 * without the event-status check whatever the state checking.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] ovpStatus Receives VI_TRUE when over-voltage protection has tripped; may be NULL.
 * @param[out] ocpStatus Receives VI_TRUE when over-current protection has tripped; may be NULL.
 * @retval VI_SUCCESS The outputs that are not NULL hold the state (the query is sent when both are
 *     NULL too).
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_actProtectionStatus(ViSession instrSession, ViBoolean *ovpStatus,
                                                      ViBoolean *ocpStatus) KELOX_NOEXCEPT;

/** @} */

/* ---- Output and front panel -------------------------------------------- */
/** @defgroup output Output and front panel
 * The output switch, the output mode, the power-on state, the display, the
 * measurement filter, the internal sink and the constant-current regulation.
 *
 * <!-- generated: output commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_ConfigureOutputState, kelox_GetOutputState | OUTPUT, OUTPUT? |  |
 * | kelox_GetOutputMode | MODE? |  |
 * | kelox_SetPwrOnMode, kelox_GetPwrOnMode | POWER_ON, POWER_ON? |  |
 * | kelox_SetDisplayFunction, kelox_GetDisplayFunction | DISPLAY, DISPLAY? |  |
 * | kelox_SetMeasurementFilter, kelox_GetMeasurementFilter | MEAS_LPF, MEAS_LPF? | 1 to 4 |
 * | kelox_SetInternalSinkState, kelox_GetInternalSinkState | SINK, SINK? |  |
 * | kelox_SetConstantCurrentRegulation, kelox_GetConstantCurrentRegulation | C_DYN, C_DYN? |  |
 * <!-- /generated -->
 *
 * @par Example
 * @include output.c
 * @{ */


/* Output on or off; on also re-arms a tripped protection.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] outputState VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 outputState is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureOutputState(ViSession instrSession,
                                                       ViBoolean outputState) KELOX_NOEXCEPT;
/* Whether the output is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] outputState Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 outputState is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOutputState(ViSession instrSession,
                                                 ViBoolean *outputState) KELOX_NOEXCEPT;
/* What limits the output now: output off, constant voltage, constant
 * current, overload or constant power, as the instrument's words:
 * <!-- generated: output modes -->
 * | Value | Instrument's word |
 * |---|---|
 * | 0 | OFF |
 * | 1 | CV |
 * | 2 | CC |
 * | 3 | OL |
 * | 4 | CP |
 * <!-- /generated -->
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetOutputMode -->
 * @param[out] outputMode Receives what limits the output now: 0 (OFF), 1 (CV), 2 (CC), 3 (OL) or 4
 *     (CP); not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 outputMode is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value (the output is not written)
 *     or none of the instrument's words (the output receives 5).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetOutputMode(ViSession instrSession,
                                                ViInt32 *outputMode) KELOX_NOEXCEPT;
/* State of the output after power-on.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetPwrOnMode -->
 * @param[in] powerOnMode State of the output after power-on: KELOX_RESET, KELOX_RECALL or KELOX_SBY
 *     (0 to 2).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 powerOnMode is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetPwrOnMode(ViSession instrSession,
                                               ViInt32 powerOnMode) KELOX_NOEXCEPT;
/* State of the output after power-on.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetPwrOnMode -->
 * @param[out] powerOnMode Receives KELOX_RESET, KELOX_RECALL or KELOX_SBY (0 to 2); not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 powerOnMode is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value (the output is not written)
 *     or none of the instrument's words (the output receives 3).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetPwrOnMode(ViSession instrSession,
                                               ViInt32 *powerOnMode) KELOX_NOEXCEPT;
/* What the two display fields show.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetDisplayFunction -->
 * @param[in] displayA Field A: KELOX_DISPLAY_OFF, KELOX_DISPLAY_UOUT, KELOX_DISPLAY_USET or
 *     KELOX_DISPLAY_PSET (0 to 3).
 * @param[in] displayB Field B: KELOX_DISPLAY_OFF, KELOX_DISPLAY_IOUT, KELOX_DISPLAY_ISET or
 *     KELOX_DISPLAY_POUT (0 to 3).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 displayA is not one of its choices; nothing sent.
 * @retval VI_ERROR_PARAMETER3 displayB is not one of its choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetDisplayFunction(ViSession instrSession, ViInt32 displayA,
                                                     ViInt32 displayB) KELOX_NOEXCEPT;
/* What the two display fields show.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetDisplayFunction -->
 * @param[out] displayA Receives field A's choice, as for kelox_SetDisplayFunction; not NULL.
 * @param[out] displayB Receives field B's choice; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 displayA is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 displayB is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing (that output is not
 *     written) or none of the instrument's words (that output receives the number of choices); the
 *     later outputs are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetDisplayFunction(ViSession instrSession, ViInt32 *displayA,
                                                     ViInt32 *displayB) KELOX_NOEXCEPT;
/* Measurement low-pass filter.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetMeasurementFilter -->
 * @param[in] filter Measurement low-pass filter: KELOX_FILTER_1MS, KELOX_FILTER_10MS,
 *     KELOX_FILTER_50MS or KELOX_FILTER_400MS (1 to 4).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 filter is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetMeasurementFilter(ViSession instrSession,
                                                       ViInt32 filter) KELOX_NOEXCEPT;
/* Measurement filter setting.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetMeasurementFilter -->
 * @param[out] filter Receives the number the instrument reports, KELOX_FILTER_1MS,
 *     KELOX_FILTER_10MS, KELOX_FILTER_50MS or KELOX_FILTER_400MS (1 to 4); not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 filter is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetMeasurementFilter(ViSession instrSession,
                                                       ViInt32 *filter) KELOX_NOEXCEPT;
/* Internal sink on or off.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] internalSinkState VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 internalSinkState is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetInternalSinkState(ViSession instrSession,
                                                       ViBoolean internalSinkState) KELOX_NOEXCEPT;
/* Whether the internal sink is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] internalSinkState Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 internalSinkState is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetInternalSinkState(ViSession instrSession,
                                                       ViBoolean *internalSinkState) KELOX_NOEXCEPT;
/* Constant-current regulation.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetConstantCurrentRegulation -->
 * @param[in] regulation Constant-current regulation: KELOX_CONSTANT_R or KELOX_CONSTANT_L (0 to 1).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 regulation is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetConstantCurrentRegulation(ViSession instrSession,
                                                               ViInt32 regulation) KELOX_NOEXCEPT;
/* Constant-current regulation.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetConstantCurrentRegulation -->
 * @param[out] regulation Receives KELOX_CONSTANT_R or KELOX_CONSTANT_L (0 to 1); not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 regulation is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value (the output is not written)
 *     or none of the instrument's words (the output receives 2).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetConstantCurrentRegulation(ViSession instrSession,
                                                               ViInt32 *regulation) KELOX_NOEXCEPT;

/** @} */

/* ---- Trigger, signal outputs and analog interface ---------------------- */
/** @defgroup trigger Trigger, signal outputs and analog interface
 * Two trigger modes, the functions of three signal outputs, the Sset switch
 * and the analog interface inputs for voltage (uext) and current (iext).
 *
 * <!-- generated: trigger commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_ConfigureTriggerMode, kelox_GetTriggerMode | T_MODE, T_MODE? |  |
 * | kelox_ConfigureSignalFunction, kelox_GetSignalFunction | SIG123, SIG123? |  |
 * | kelox_SetSset, kelox_GetSset | SSET, SSET? |  |
 * | kelox_SetAnalogInterfaceState, kelox_GetAnalogInterfaceState | ANALOG_IN, ANALOG_IN? |  |
 * <!-- /generated -->
 *
 * @par Example
 * @include trigger.c
 * @{ */


/* Functions of the two trigger inputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureTriggerMode -->
 * @param[in] triggerMode1 First trigger input: KELOX_TRIGGER_OFF to KELOX_TRIGGER_AII (0 to 8).
 * @param[in] triggerMode2 Second trigger input, the same choices.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 triggerMode1 is not one of the choices; nothing sent.
 * @retval VI_ERROR_PARAMETER3 triggerMode2 is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureTriggerMode(ViSession instrSession, ViInt32 triggerMode1,
                                                       ViInt32 triggerMode2) KELOX_NOEXCEPT;
/* Functions of the two trigger inputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetTriggerMode -->
 * @param[out] triggerMode1 Receives the first trigger mode, a KELOX_TRIGGER_ value; not NULL.
 * @param[out] triggerMode2 Receives the second; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 triggerMode1 is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 triggerMode2 is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing (that output is not
 *     written) or none of the instrument's words (that output receives the number of choices); the
 *     later outputs are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetTriggerMode(ViSession instrSession, ViInt32 *triggerMode1,
                                                 ViInt32 *triggerMode2) KELOX_NOEXCEPT;
/* Functions of the three signal outputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureSignalFunction -->
 * @param[in] signal1 Signal output 1: KELOX_SIGNAL_OFF to KELOX_SIGNAL_IHIG (0 to 9).
 * @param[in] signal2 Signal output 2, the same choices.
 * @param[in] signal3 Signal output 3, the same choices.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 signal1 is not one of the choices; nothing sent.
 * @retval VI_ERROR_PARAMETER3 signal2 is not one of the choices; nothing sent.
 * @retval VI_ERROR_PARAMETER4 signal3 is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSignalFunction(ViSession instrSession, ViInt32 signal1,
                                                          ViInt32 signal2,
                                                          ViInt32 signal3) KELOX_NOEXCEPT;
/* Functions of the three signal outputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetSignalFunction -->
 * @param[out] signal1 Receives signal output 1's function, a KELOX_SIGNAL_ value; not NULL.
 * @param[out] signal2 Receives signal output 2's; not NULL.
 * @param[out] signal3 Receives signal output 3's; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 signal1 is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 signal2 is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER4 signal3 is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing (that output is not
 *     written) or none of the instrument's words (that output receives the number of choices); the
 *     later outputs are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetSignalFunction(ViSession instrSession, ViInt32 *signal1,
                                                    ViInt32 *signal2,
                                                    ViInt32 *signal3) KELOX_NOEXCEPT;
/* Sset on or off.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] sset VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 sset is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetSset(ViSession instrSession, ViBoolean sset) KELOX_NOEXCEPT;
/* Whether Sset is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] sset Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 sset is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetSset(ViSession instrSession, ViBoolean *sset) KELOX_NOEXCEPT;
/* The analog interface's voltage and current inputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetAnalogInterfaceState -->
 * @param[in] uext Voltage input: KELOX_ANALOG_OFF, KELOX_ANALOG_ON or KELOX_ANALOG_SSET (0 to 2).
 * @param[in] iext Current input, the same choices.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 uext is not one of the choices; nothing sent.
 * @retval VI_ERROR_PARAMETER3 iext is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetAnalogInterfaceState(ViSession instrSession, ViInt32 uext,
                                                          ViInt32 iext) KELOX_NOEXCEPT;
/* The analog interface's voltage and current inputs.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetAnalogInterfaceState -->
 * @param[out] uext Receives the voltage input's state, a KELOX_ANALOG_ value; not NULL.
 * @param[out] iext Receives the current input's; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 uext is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 iext is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing (that output is not
 *     written) or none of the instrument's words (that output receives the number of choices); the
 *     later outputs are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetAnalogInterfaceState(ViSession instrSession, ViInt32 *uext,
                                                          ViInt32 *iext) KELOX_NOEXCEPT;
/* Sset first, then the analog interface: two lines, each checked when it is
 * reached.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureSignalOutputState -->
 * @param[in] uext Voltage input: KELOX_ANALOG_OFF, KELOX_ANALOG_ON or KELOX_ANALOG_SSET (0 to 2).
 * @param[in] iext Current input, the same choices.
 * <!-- /generated -->
 * @param[in] sset VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Both lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 uext is not one of the choices; the Sset line has been sent.
 * @retval VI_ERROR_PARAMETER3 iext is not one of the choices; the Sset line has been sent.
 * @retval VI_ERROR_PARAMETER4 sset is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSignalOutputState(ViSession instrSession, ViInt32 uext,
                                                             ViInt32 iext,
                                                             ViBoolean sset) KELOX_NOEXCEPT;

/** @} */

/* ---- Sequencer --------------------------------------------------------- */
/** @defgroup sequencer Sequencer
 * Step memories, each with a voltage (V), a current (A), a time (s) and a
 * function. A run covers the range set by kelox_SetSeqRange, once plus the
 * repetitions. While a run is active (running or held) the instrument refuses
 * set points, the range and setup recall (see @ref status).
 *
 * <!-- generated: sequencer commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_SetSeqRepetition, kelox_GetSeqRepetition | REPETITION, REPETITION? | 0 to 255 |
 * | kelox_SetSeqDefaultTime, kelox_GetSeqDefaultTime | TDEF, TDEF? | 0.001 to 65.535 s |
 * | kelox_actSendSeqTrigger | SEQUENCE |  |
 * | kelox_ConfigureSeqStep (storageNumber) | STORE | 1 to 4096 |
 * | kelox_ConfigureSeqStep (setVoltage, setCurrent) |  | 0.0 to 60.0 V, 0.0 to 180.0 A |
 * | kelox_ConfigureSeqStep (setTime) |  | 0.001 to 65.535 s |
 * | kelox_SetSeqRange, kelox_GetSeqRange | START_STOP, START_STOP? | 1 to 4096 |
 * | kelox_actSeqStatus | SEQUENCE? |  |
 * <!-- /generated -->
 *
 * @par Example
 * @include sequencer.c
 * @{ */


/* Repetitions of a sequence run.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetSeqRepetition -->
 * @param[in] sequenceRepetition Passes after the first, 0 to 255.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 sequenceRepetition is outside its range; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqRepetition(ViSession instrSession,
                                                   ViInt32 sequenceRepetition) KELOX_NOEXCEPT;
/* Repetitions of a sequence run.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetSeqRepetition -->
 * @param[out] sequenceRepetition Receives the passes after the first; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 sequenceRepetition is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqRepetition(ViSession instrSession,
                                                   ViInt32 *sequenceRepetition) KELOX_NOEXCEPT;
/* Time of an empty step.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetSeqDefaultTime -->
 * @param[in] defaultTime Time of an empty step, 0.001 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 defaultTime is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqDefaultTime(ViSession instrSession,
                                                    ViReal64 defaultTime) KELOX_NOEXCEPT;
/* Time of an empty step.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetSeqDefaultTime -->
 * @param[out] defaultTime Receives the time of an empty step, in s; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 defaultTime is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqDefaultTime(ViSession instrSession,
                                                    ViReal64 *defaultTime) KELOX_NOEXCEPT;
/* Starts, stops, steps or holds the sequencer.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_actSendSeqTrigger -->
 * @param[in] sequenceControl KELOX_SEQTRIG_GO to KELOX_SEQTRIG_HOLD (0 to 4).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 sequenceControl is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. A control that does not fit the sequencer's state is refused
 *     (206).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_actSendSeqTrigger(ViSession instrSession,
                                                    ViInt32 sequenceControl) KELOX_NOEXCEPT;
/* Stores one step in one line; every argument is checked before it is sent.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureSeqStep -->
 * @param[in] storageNumber Step memory, 1 to 4096.
 * @param[in] setVoltage Voltage of the step, 0.0 to 60.0 V.
 * @param[in] setCurrent Current of the step, 0.0 to 180.0 A.
 * @param[in] setTime Time of the step, 0.001 to 65.535 s.
 * @param[in] setFunction What the step does: KELOX_SEQFUNC_CLR to KELOX_SEQFUNC_S12 (0 to 35).
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 storageNumber is outside its range; nothing sent.
 * @retval VI_ERROR_PARAMETER3 setVoltage is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER4 setCurrent is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER5 setTime is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER6 setFunction is not one of the choices; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSeqStep(ViSession instrSession, ViInt32 storageNumber,
                                                   ViReal64 setVoltage, ViReal64 setCurrent,
                                                   ViReal64 setTime,
                                                   ViInt32 setFunction) KELOX_NOEXCEPT;
/* First and last step of a run, each a storage number; the driver does not
 * require start below stop, the instrument does (205).
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetSeqRange -->
 * @param[in] startIndex First step of a run, 1 to 4096.
 * @param[in] stopIndex Last step of a run, 1 to 4096.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 startIndex is outside its range; nothing sent.
 * @retval VI_ERROR_PARAMETER3 stopIndex is outside its range; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. A start above the stop (205), or any range while a run is active
 *     (204), is refused.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetSeqRange(ViSession instrSession, ViInt32 startIndex,
                                              ViInt32 stopIndex) KELOX_NOEXCEPT;
/* First and last step of a run.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetSeqRange -->
 * @param[out] startIndex Receives the first step of a run; not NULL.
 * @param[out] stopIndex Receives the last step; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 startIndex is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 stopIndex is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing or no number; that
 *     output and the later ones are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetSeqRange(ViSession instrSession, ViInt32 *startIndex,
                                              ViInt32 *stopIndex) KELOX_NOEXCEPT;
/* Repetition, then default time, then range: three lines, each argument
 * checked when its line is reached.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_ConfigureSeqSettings -->
 * @param[in] startIndex First step of a run, 1 to 4096.
 * @param[in] stopIndex Last step of a run, 1 to 4096.
 * @param[in] sequenceRepetition Passes after the first, 0 to 255.
 * @param[in] defaultTime Time of an empty step, 0.001 to 65.535 s.
 * <!-- /generated -->
 * @retval VI_SUCCESS All three lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 startIndex is outside its range; repetition and default time have
 *     been sent.
 * @retval VI_ERROR_PARAMETER3 stopIndex is outside its range; repetition and default time have been
 *     sent.
 * @retval VI_ERROR_PARAMETER4 sequenceRepetition is outside its range; nothing sent.
 * @retval VI_ERROR_PARAMETER5 defaultTime is outside its range or NaN; the repetition has been
 *     sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureSeqSettings(ViSession instrSession, ViInt32 startIndex,
                                                       ViInt32 stopIndex,
                                                       ViInt32 sequenceRepetition,
                                                       ViReal64 defaultTime) KELOX_NOEXCEPT;
/* The sequencer's status, field by field: sequenceStatus ready, running or
 * held; sequenceNumber, the storage number of the present step; repetition,
 * the pass (1 is the first); step, the place of the step in the run range (1
 * is its first step). Ready, all three are 0.
 * <!-- generated: sequencer states -->
 * | Value | Instrument's word |
 * |---|---|
 * | 0 | RDY |
 * | 1 | RUN |
 * | 2 | HALT |
 * <!-- /generated -->
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_actSeqStatus -->
 * @param[out] sequenceStatus Receives the run state, 0 (RDY), 1 (RUN) or 2 (HALT); may be NULL.
 * <!-- /generated -->
 * @param[out] sequenceNumber Receives the storage number of the present step; may be NULL.
 * @param[out] repetition Receives the pass; may be NULL.
 * @param[out] step Receives the place of the step in the run range; may be NULL.
 * @retval VI_SUCCESS The outputs that are not NULL hold their fields (the query is sent when all
 *     are NULL too).
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The field of an output that is not NULL is missing,
 *     no number or no state word; that output and the later ones are not written.
 * @retval KELOX_WARNING_SMALL_BUFFER Every output NULL and a reply of 2048 bytes or more (read to
 *     its end and dropped).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_actSeqStatus(ViSession instrSession, ViInt32 *sequenceStatus,
                                               ViInt32 *sequenceNumber, ViInt32 *repetition,
                                               ViInt32 *step) KELOX_NOEXCEPT;

/** @} */

/* ---- Measurements and min/max capture ---------------------------------- */
/** @defgroup measure Measurements and min/max capture
 * Measured output voltage (V), current (A) and power (W), and the min/max
 * record: while capture is on, the instrument keeps the lowest and highest
 * measured voltage and current.
 *
 * <!-- generated: measurement commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_measOutVolt | UOUT? |  |
 * | kelox_measOutCurr | IOUT? |  |
 * | kelox_measOutPower | POUT? |  |
 * | kelox_fetchMinMax | UMIN?, UMAX?, IMIN?, IMAX? |  |
 * | kelox_resetMinMax | MINMAX RST |  |
 * | kelox_SetMinMaxState, kelox_GetMinMaxState | MINMAX, MINMAX? |  |
 * | kelox_SetMinMaxValues, kelox_GetMinMaxValues | UI_C_SET, UI_C_SET? | 0.0 to 60.0 V, 0.0 to 180.0 A |
 * <!-- /generated -->
 *
 * @par Example
 * @include measure.c
 * @{ */


/* Measured output voltage.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_measOutVolt -->
 * @param[out] outputVoltage Receives the measured output voltage, in V; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 outputVoltage is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_measOutVolt(ViSession instrSession,
                                              ViReal64 *outputVoltage) KELOX_NOEXCEPT;
/* Measured output current.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_measOutCurr -->
 * @param[out] outputCurrent Receives the measured output current, in A; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 outputCurrent is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_measOutCurr(ViSession instrSession,
                                              ViReal64 *outputCurrent) KELOX_NOEXCEPT;
/* Measured output power.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_measOutPower -->
 * @param[out] outputPower Receives the measured output power, in W; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 outputPower is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_measOutPower(ViSession instrSession,
                                               ViReal64 *outputPower) KELOX_NOEXCEPT;
/* The recorded extremes, one query each; a NULL output is skipped without a
 * query. The first failing query ends the fetch: the earlier outputs are
 * written, the later ones not asked.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] minVoltage Receives the lowest measured voltage, in V; may be NULL.
 * @param[out] maxVoltage Receives the highest measured voltage, in V; may be NULL.
 * @param[out] minCurrent Receives the lowest measured current, in A; may be NULL.
 * @param[out] maxCurrent Receives the highest measured current, in A; may be NULL.
 * @retval VI_SUCCESS Every output that is not NULL holds its value (nothing is sent when all four
 *     are NULL).
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A reply held no number; that output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER A reply was 50 bytes or longer; that output is not written,
 *     the later ones are, and the warning stays the result.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_fetchMinMax(ViSession instrSession, ViReal64 *minVoltage,
                                              ViReal64 *maxVoltage, ViReal64 *minCurrent,
                                              ViReal64 *maxCurrent) KELOX_NOEXCEPT;
/* Clears the min/max record.
 * @param[in] instrSession Session from kelox_init.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_resetMinMax(ViSession instrSession) KELOX_NOEXCEPT;
/* Thresholds first, in one line, then the state; each checked when its line
 * is reached.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] minmaxState VI_TRUE for capture on, VI_FALSE for off.
 * <!-- generated: parameters of kelox_ConfigureMinMax -->
 * @param[in] minVoltage Threshold of U_LO, 0.0 to 60.0 V.
 * @param[in] maxVoltage Threshold of U_HI, 0.0 to 60.0 V.
 * @param[in] minCurrent Threshold of I_LO, 0.0 to 180.0 A.
 * @param[in] maxCurrent Threshold of I_HI, 0.0 to 180.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS Both lines sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 minmaxState is neither VI_TRUE nor VI_FALSE; the thresholds have been
 *     sent.
 * @retval VI_ERROR_PARAMETER3 minVoltage is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER4 maxVoltage is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER5 minCurrent is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER6 maxCurrent is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused a line; the
 *     later ones are not sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_ConfigureMinMax(ViSession instrSession, ViBoolean minmaxState,
                                                  ViReal64 minVoltage, ViReal64 maxVoltage,
                                                  ViReal64 minCurrent,
                                                  ViReal64 maxCurrent) KELOX_NOEXCEPT;
/* Min/max capture on or off.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] minmaxState VI_TRUE for on, VI_FALSE for off.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 minmaxState is neither VI_TRUE nor VI_FALSE; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetMinMaxState(ViSession instrSession,
                                                 ViBoolean minmaxState) KELOX_NOEXCEPT;
/* Whether min/max capture is on.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] minmaxState Receives VI_TRUE for on, VI_FALSE for off; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 minmaxState is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no value; the output is not written
 *     (a value that does not begin with ON reads as VI_FALSE).
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetMinMaxState(ViSession instrSession,
                                                 ViBoolean *minmaxState) KELOX_NOEXCEPT;
/* Min/max thresholds, in one line. They set where the signal functions
 * KELOX_SIGNAL_ULOW to KELOX_SIGNAL_IHIG switch (condition register B bits 1
 * to 8); they do not limit the capture. No order between a minimum and its
 * maximum is required.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetMinMaxValues -->
 * @param[in] minVoltage Threshold of U_LO, 0.0 to 60.0 V.
 * @param[in] maxVoltage Threshold of U_HI, 0.0 to 60.0 V.
 * @param[in] minCurrent Threshold of I_LO, 0.0 to 180.0 A.
 * @param[in] maxCurrent Threshold of I_HI, 0.0 to 180.0 A.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 minVoltage is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER3 maxVoltage is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER4 minCurrent is outside its range or NaN; nothing sent.
 * @retval VI_ERROR_PARAMETER5 maxCurrent is outside its range or NaN; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetMinMaxValues(ViSession instrSession, ViReal64 minVoltage,
                                                  ViReal64 maxVoltage, ViReal64 minCurrent,
                                                  ViReal64 maxCurrent) KELOX_NOEXCEPT;
/* Min/max thresholds.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_GetMinMaxValues -->
 * @param[out] minVoltage Receives the U_LO threshold, in V; not NULL.
 * @param[out] maxVoltage Receives the U_HI threshold, in V; not NULL.
 * @param[out] minCurrent Receives the I_LO threshold, in A; not NULL.
 * @param[out] maxCurrent Receives the I_HI threshold, in A; not NULL.
 * <!-- /generated -->
 * @retval VI_SUCCESS Every output holds its field of the reply.
 * @retval VI_ERROR_PARAMETER2 minVoltage is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 maxVoltage is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER4 minCurrent is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER5 maxCurrent is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE A field of the reply is missing or no number; that
 *     output and the later ones are not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_GetMinMaxValues(ViSession instrSession, ViReal64 *minVoltage,
                                                  ViReal64 *maxVoltage, ViReal64 *minCurrent,
                                                  ViReal64 *maxCurrent) KELOX_NOEXCEPT;

/** @} */

/* ---- Utility functions ------------------------------------------------- */
/** @defgroup utility Utility functions
 * Errors and the event-status check, status registers, setup memories, raw
 * I/O, reset, self-test and revisions.
 *
 * <!-- generated: utility commands -->
 * | Functions | Command | Range |
 * |---|---|---|
 * | kelox_error_query | ERROR? |  |
 * | kelox_SetStatusRegister (enable) |  | 0 to 255 |
 * | kelox_SaveSetup | *SAV | 1 to 12 |
 * | kelox_RecallSetup | *RCL | 1 to 12 |
 * | kelox_reset, kelox_init (resetDevice) | *RST |  |
 * | kelox_self_test | *TST? |  |
 * <!-- /generated -->
 *
 * Register bits as kelox-sim sets them (condition register A bits 16 and 8
 * are the instrument's protection trips):
 *
 * | Bit | KELOX_REG_A_COND | KELOX_REG_B_COND | KELOX_REG_C_EVENT |
 * |---|---|---|---|
 * | 1 | constant voltage | output on, U below the min/max Umin | sequence run ended |
 * | 2 | constant current | output on, U above Umax | setup saved |
 * | 4 | constant power | output on, I below Imin | setup recalled |
 * | 8 | OCP tripped | output on, I above Imax | min/max record reset |
 * | 16 | OVP tripped | sequencer running | reset (kelox_reset) |
 * | 32 | output on | sequencer halted | a protection tripped |
 * | 64 | internal sink on | min/max capture on | |
 * | 128 | | Sset on | |
 *
 * Event registers A and B latch the bits that came on in condition registers A
 * and B; event
 * registers clear when read. The enable registers are stored and read back.
 *
 * @par Example
 * @include utility.c
 * @{ */


/* Text of a status code: VISA's own text for a VISA status, the driver's for
 * the codes this header defines. Sends nothing.
 * @param[in] instrSession Any session, or VI_NULL.
 * @param[in] statusCode The status whose text is wanted.
 * @param[out] errMessage Receives the text; holds at least 256 characters (the driver cannot tell a
 *     shorter one and writes past its end); not NULL.
 * @retval VI_SUCCESS errMessage holds the text.
 * @retval VI_WARN_UNKNOWN_STATUS No text for that code; errMessage holds "Unknown Error 0x" and its
 *     hexadecimal digits.
 * @retval VI_ERROR_PARAMETER3 errMessage is NULL.
 */
KELOX_API ViStatus _VI_FUNC kelox_error_message(ViSession instrSession, ViStatus statusCode,
                                                ViChar errMessage[]) KELOX_NOEXCEPT;
/* The instrument's last error number (0 for none; reading clears it; see
 * @ref status for the numbers).
 * @param[in] instrSession Session from kelox_init.
 * @param[out] errorCode Receives the number; may be NULL (the query is sent all the same).
 * @param[out] errorMessage Not written; may be NULL. kelox_error_message and the table on @ref
 *     status give texts.
 * @retval VI_SUCCESS errorCode, when not NULL, holds the number.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; errorCode is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER A reply of 2048 bytes or more, read to its end and dropped;
 *     errorCode is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_error_query(ViSession instrSession, ViInt32 *errorCode,
                                              ViChar errorMessage[]) KELOX_NOEXCEPT;
/* Switches the event-status check after every exchange on or off. It is off
 * after kelox_init without reset: a refused line then returns VI_SUCCESS. On,
 * a refused line returns KELOX_ERROR_INSTRUMENT_ERROR. Sends nothing; the
 * next exchange on this session follows the new setting.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] stateChecking VI_FALSE for off; any other value switches the check on.
 * @retval VI_SUCCESS The setting holds for the session.
 * @retval VI_ERROR_PARAMETER1 instrSession is a VISA session that kelox_init did not open.
 * @retval VI_ERROR_INV_OBJECT instrSession is no session at all, or kelox_close on it has begun.
 */
KELOX_API ViStatus _VI_FUNC kelox_errorCheckState(ViSession instrSession,
                                                  ViBoolean stateChecking) KELOX_NOEXCEPT;
/* Writes an enable register (see the table above for its bits).
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SetStatusRegister -->
 * @param[in] reg Enable register: KELOX_REG_A, KELOX_REG_B or KELOX_REG_C (0 to 2).
 * @param[in] enable Its bits, 0 to 255.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 reg is not an enable register; nothing sent.
 * @retval VI_ERROR_PARAMETER3 enable is outside its range; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SetStatusRegister(ViSession instrSession, ViInt32 reg,
                                                    ViInt32 enable) KELOX_NOEXCEPT;
/* Reads a status register; reading an event register clears it.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_getStatusRegister -->
 * @param[in] reg Register: KELOX_REG_A to KELOX_REG_B_COND (0 to 7).
 * <!-- /generated -->
 * @param[out] registerValue Receives the register's bits; not NULL.
 * @retval VI_SUCCESS The output holds the instrument's value.
 * @retval VI_ERROR_PARAMETER2 reg is not one of the registers; nothing sent.
 * @retval VI_ERROR_PARAMETER3 registerValue is NULL; nothing sent.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; the output is not written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; the output is not written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_getStatusRegister(ViSession instrSession, ViInt32 reg,
                                                    ViInt32 *registerValue) KELOX_NOEXCEPT;
/* Saves the present setup into a setup memory.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_SaveSetup -->
 * @param[in] userSetup Setup memory, 1 to 12.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 userSetup is outside its range; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_SaveSetup(ViSession instrSession,
                                            ViInt32 userSetup) KELOX_NOEXCEPT;
/* Recalls a setup memory.
 * @param[in] instrSession Session from kelox_init.
 * <!-- generated: parameters of kelox_RecallSetup -->
 * @param[in] setupNumber Setup memory, 1 to 12.
 * <!-- /generated -->
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval VI_ERROR_PARAMETER2 setupNumber is outside its range; nothing sent.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why. Recall while a run is active is refused (204).
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_RecallSetup(ViSession instrSession,
                                              ViInt32 setupNumber) KELOX_NOEXCEPT;
/* Sends the text and one line feed as they are (a text ending in a line feed
 * goes out with two), without the event-status check.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] writeBuffer The text, zero-terminated; not NULL.
 * @retval VI_SUCCESS Sent.
 * @retval VI_ERROR_PARAMETER2 writeBuffer is NULL; nothing sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_writeInstrData(ViSession instrSession,
                                                 ViConstString writeBuffer) KELOX_NOEXCEPT;
/* Reads at most numberBytesToRead raw bytes (no terminator added), without
 * the event-status check.
 * @param[in] instrSession Session from kelox_init.
 * @param[in] numberBytesToRead Largest number of bytes to read; not negative.
 * @param[out] readBuffer Receives the bytes; holds at least numberBytesToRead bytes (a shorter one
 *     is written past its end); not NULL.
 * @param[out] numbytesRead Receives the number of bytes read, 0 until a read succeeds; may be NULL.
 * @retval VI_SUCCESS The read ended on the reply's END (VISA's other success codes,
 *     VI_SUCCESS_TERM_CHAR and VI_SUCCESS_MAX_CNT, pass through as well).
 * @retval VI_ERROR_PARAMETER2 numberBytesToRead is negative; nothing read.
 * @retval VI_ERROR_PARAMETER3 readBuffer is NULL; nothing read.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_readInstrData(ViSession instrSession, ViInt32 numberBytesToRead,
                                                ViChar readBuffer[],
                                                ViInt32 *numbytesRead) KELOX_NOEXCEPT;
/* Resets the instrument and waits 0.1 s.
 * @param[in] instrSession Session from kelox_init.
 * @retval VI_SUCCESS Sent (and, with state checking on, accepted).
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument refused the line;
 *     kelox_error_query says why.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_reset(ViSession instrSession) KELOX_NOEXCEPT;
/* The instrument's self-test.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] selfTestResult Receives the result, 0 for passed (its low 16 bits); may be NULL (the
 *     query is sent all the same).
 * @param[out] selfTestMessage Not written; may be NULL.
 * @retval VI_SUCCESS selfTestResult, when not NULL, holds the result.
 * @retval VI_ERROR_INSTR_INTERPRETING_RESPONSE The reply held no number; selfTestResult is not
 *     written.
 * @retval KELOX_WARNING_SMALL_BUFFER The reply was 50 bytes or longer; selfTestResult is not
 *     written.
 * @retval KELOX_ERROR_INSTRUMENT_ERROR State checking on and the instrument reported an error after
 *     the query; no output is written.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_self_test(ViSession instrSession, ViInt16 *selfTestResult,
                                            ViChar selfTestMessage[]) KELOX_NOEXCEPT;
/* Driver revision and instrument firmware revision (the fourth field of the
 * "*IDN?" reply), read without the event-status check.
 * @param[in] instrSession Session from kelox_init.
 * @param[out] instrumentDriverRevision Receives the driver's revision text; holds 256 characters (a
 *     shorter one is written past its end); not NULL.
 * @param[out] firmwareRevision Receives the firmware revision, cut to 255 characters; holds 256
 *     characters (a shorter one is written past its end); not NULL.
 * @retval VI_SUCCESS Both texts written.
 * @retval VI_ERROR_PARAMETER2 instrumentDriverRevision is NULL; nothing sent.
 * @retval VI_ERROR_PARAMETER3 firmwareRevision is NULL; nothing sent.
 * @retval VI_ERROR_TMO The exchange did not end within the session's time-out; VISA's other I/O
 *     errors pass through as well (@ref io_errors "I/O errors").
 */
KELOX_API ViStatus _VI_FUNC kelox_revision_query(ViSession instrSession,
                                                 ViChar instrumentDriverRevision[],
                                                 ViChar firmwareRevision[]) KELOX_NOEXCEPT;

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KELOX_32_H */
