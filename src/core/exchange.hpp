// Exchanges with the instrument: one line out, one reply in, the
// event-status check, the whole-instrument queries made through VISA's
// formatted I/O, and raw text.
#pragma once

#include <kelox_32.h>

#include <initializer_list>
#include <string_view>

#include "core/session_table.hpp"

namespace kelox::driver {

// The event status bits that mean "an error": query, device-dependent,
// execution and command error (IEEE 488.2 bits 2 to 5).
inline constexpr long eventStatusErrorMask = 0x3C;

// "*ESR?" when the session's state checking is on; an error bit gives
// KELOX_ERROR_INSTRUMENT_ERROR.
ViStatus checkInstrumentStatus(ViSession vi) noexcept;

// Busy wait on the process clock.
ViStatus waitSeconds(ViReal64 seconds) noexcept;
// Sleeps at least that long (the thread gives its processor up meanwhile).
ViStatus sleepSeconds(ViReal64 seconds) noexcept;

// The command text and a line feed in one write, then the status check.
// A null command (or header, below) gives VI_ERROR_PARAMETER2, nothing sent.
ViStatus sendCommand(ViSession vi, const char* command) noexcept;
// "header text" and a line feed, then the status check; a null text gives code.
ViStatus sendCommandWithText(ViSession vi, const char* header, const char* text,
                             ViStatus code) noexcept;
// Writes the query line, reads one reply, checks the status and stores the
// reply's value text (zero-terminated) in valueText. A reply without a value
// gives VI_ERROR_INSTR_INTERPRETING_RESPONSE; one of capacity bytes or more
// gives KELOX_WARNING_SMALL_BUFFER. In both cases valueText is not touched.
// A reply longer than one read of the 2048-byte reply buffer is read to its
// line end and dropped (within the session time-out), and also gives
// KELOX_WARNING_SMALL_BUFFER, so the next query gets its own reply.
ViStatus queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                    ViStatus code) noexcept;

// "*IDN?" through the formatted I/O: the manufacturer check of kelox_init
// (VI_ERROR_FAIL_ID_QUERY for another one), and the firmware field of
// kelox_revision_query, cut to capacity - 1 characters.
ViStatus checkIdentification(ViSession vi) noexcept;
ViStatus queryFirmwareRevision(ViSession vi, ViChar firmware[]) noexcept;

// "CRA?" through the formatted I/O, the reply a bare number or a header and
// a value; no event-status check.
ViStatus queryConditionRegisterA(ViSession vi, ViInt32* value) noexcept;

// Raw I/O: the text and one line feed; at most count bytes read.
ViStatus writeRaw(ViSession vi, ViConstString text) noexcept;
ViStatus readRaw(ViSession vi, ViChar buffer[], ViUInt32 count, ViUInt32* received) noexcept;

// VISA's text of a status; false when VISA does not know it.
bool visaStatusText(ViSession vi, ViStatus status, ViChar text[]) noexcept;

// ---- On a call's hold of its session record (inside the core) --------------

// The parts, one line feed, and the status check. With state checking on
// over an interface without END, "*ESR?\n" goes out in the same write.
ViStatus sendLine(SessionUse& use, std::initializer_list<std::string_view> parts) noexcept;

// queryReply on the call's hold (valueText and query not null).
ViStatus queryReply(SessionUse& use, const char* query, char* valueText,
                    ViUInt32 capacity) noexcept;

// checkInstrumentStatus on the call's hold.
ViStatus checkInstrumentStatus(SessionUse& use) noexcept;

}  // namespace kelox::driver
