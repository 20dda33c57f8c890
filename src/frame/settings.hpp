// The setting helpers: the only code that sends command lines, reads replies
// and checks the instrument's event status. Every family function validates
// its own arguments and then calls one of these with a header, a value, a
// range or keyword table, and the parameter error to report for a bad value.
#pragma once

#include <kelox_32.h>

#include <string_view>

// A keyword table: a constant array of keyword texts ended by a null entry;
// a caller's value is the index of its keyword.
using KeywordTable = const char* const*;

// Range tests. Bounds are inclusive; a NaN lies outside every range.
ViBoolean kelox_isInvalidBoolean(ViBoolean value) noexcept;
ViBoolean kelox_isOutOfRangeInt32(ViInt32 value, ViInt32 min, ViInt32 max) noexcept;
ViBoolean kelox_isOutOfRangeReal64(ViReal64 value, ViReal64 min, ViReal64 max) noexcept;

// "*ESR?" when the session's state checking is on; an error bit (0x3C) gives
// KELOX_ERROR_INSTRUMENT_ERROR.
ViStatus kelox_checkInstrumentStatus(ViSession vi) noexcept;

struct SessionRecord;

// The session record's address as one driver call read it for its first
// status check. A call that checks the status more than once (a typed get
// checks after the reply and again after the query) passes the same
// CallRecord to each check, so VI_ATTR_USER_DATA is read once per call, at
// the first check, where a single check reads it too. Each check still reads
// the state-checking switch from the record itself. Only kelox_init and
// kelox_close set the address, never during a call on that session.
struct CallRecord {
  bool read = false;             // the checks below have read the record
  ViStatus status = VI_SUCCESS;  // of that attribute read
  SessionRecord* record = nullptr;
};
ViStatus kelox_checkInstrumentStatus(ViSession vi, CallRecord& call) noexcept;

// Busy wait on the process clock.
ViStatus kelox_wait(ViReal64 seconds) noexcept;

// The command text and a line feed in one write, then the status check.
// A null command (or header, below) gives VI_ERROR_PARAMETER2, nothing sent.
ViStatus kelox_sendCommand(ViSession vi, const char* command) noexcept;
// "header text" and a line feed, then the status check; a null text gives code.
ViStatus kelox_sendCommandWithText(ViSession vi, const char* header, const char* text,
                                   ViStatus code) noexcept;
// Writes the query line, reads one reply, checks the status and stores the
// reply's value text (zero-terminated) in valueText. A reply without a value
// gives VI_ERROR_INSTR_INTERPRETING_RESPONSE; one of capacity bytes or more
// gives KELOX_WARNING_SMALL_BUFFER. In both cases valueText is not touched.
// A reply longer than one read of the 2048-byte reply buffer is read to its
// line end and dropped (within the session time-out), and also gives
// KELOX_WARNING_SMALL_BUFFER, so the next query gets its own reply.
ViStatus kelox_queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                          ViStatus code) noexcept;
// The same, its status check sharing the caller's CallRecord.
ViStatus kelox_queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                          ViStatus code, CallRecord& call) noexcept;

// Typed setters: range check (skipped when max is not above min), then the line.
ViStatus kelox_setInt32Setting(ViSession vi, const char* header, ViInt32 value, ViInt32 min,
                               ViInt32 max, ViStatus code) noexcept;
ViStatus kelox_setBooleanSetting(ViSession vi, const char* header, ViBoolean value,
                                 ViStatus code) noexcept;
ViStatus kelox_setReal64Setting(ViSession vi, const char* header, ViReal64 value, ViReal64 min,
                                ViReal64 max, ViStatus code) noexcept;
ViStatus kelox_setKeywordSetting(ViSession vi, const char* header, ViInt32 index,
                                 KeywordTable table, ViStatus code) noexcept;

// Typed getters: a null output gives code with nothing sent; the output is
// written only when the reply carried a value of the right kind.
ViStatus kelox_getInt32Setting(ViSession vi, const char* query, ViInt32* output,
                               ViStatus code) noexcept;
ViStatus kelox_getBooleanSetting(ViSession vi, const char* query, ViBoolean* output,
                                 ViStatus code) noexcept;
ViStatus kelox_getReal64Setting(ViSession vi, const char* query, ViReal64* output,
                                ViStatus code) noexcept;
ViStatus kelox_getKeywordSetting(ViSession vi, const char* query, ViInt32* output,
                                 KeywordTable table, ViStatus code) noexcept;

// Keyword tables.
ViInt32 kelox_keywordCount(KeywordTable table) noexcept;
// VI_SUCCESS for 0 to count - 1, else code.
ViStatus kelox_checkTableIndex(ViInt32 index, KeywordTable table, ViStatus code) noexcept;
// Exact, case-sensitive match of the whole text; the output receives the
// index, or the number of keywords with VI_ERROR_INSTR_INTERPRETING_RESPONSE.
ViStatus kelox_lookupKeyword(std::string_view text, KeywordTable table, ViInt32* output) noexcept;

// Capacity of a multi-field value text (the keyword getter's, too).
inline constexpr ViUInt32 kelox_valueTextCapacity = 2048;
