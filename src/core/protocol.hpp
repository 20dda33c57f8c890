// The protocol core: the only driver code that calls VISA, builds a command
// line or parses a reply. The families in api/ validate their arguments and
// call these with a setting from the model tables.
//
// The helpers with the public prefix keep the names (and parameters) the
// driver's written behaviour gives them; everything else lives in
// kelox::driver.
#pragma once

#include <kelox_32.h>

#include <cstddef>
#include <initializer_list>
#include <span>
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

// VI_SUCCESS for 0 to count - 1, else code.
ViStatus kelox_checkTableIndex(ViInt32 index, KeywordTable table, ViStatus code) noexcept;
// Exact, case-sensitive match of the whole text; the output receives the
// index, or the number of keywords with VI_ERROR_INSTR_INTERPRETING_RESPONSE.
ViStatus kelox_lookupKeyword(std::string_view text, KeywordTable table, ViInt32* output) noexcept;

// The two internal steps of kelox_init: switches state checking on and
// writes the driver revision into the record; and the release after a
// failure (record, instrument session, then rmSession; *instrSession set to
// VI_NULL; status returned).
ViStatus kelox_applyInitDefaults(ViSession vi) noexcept;
ViStatus kelox_abortInit(ViSession rmSession, ViSession* instrSession, ViStatus status) noexcept;

namespace kelox::driver {

// The code a helper is given where no argument of the caller can be null or
// out of range (the typed getters' own value text, for instance).
inline constexpr ViStatus noParameterError = VI_SUCCESS;

// The driver revision kelox_revision_query reports, and its capacity.
inline constexpr ViUInt32 driverRevisionCapacity = 256;
inline constexpr const char* driverRevisionText = "Rev 1.0, 09/2007, CVI 8.0";

// Capacity of a multi-field value text (the keyword getter's, too).
inline constexpr ViUInt32 valueTextCapacity = 2048;
// Longest command line the driver builds, line feed excluded.
inline constexpr std::size_t commandLineCapacity = 2048;

// ---- Sessions (session.cpp) ------------------------------------------------

// kelox_init and kelox_close.
ViStatus openSession(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                     ViSession* instrSession) noexcept;
ViStatus closeSession(ViSession instrSession) noexcept;
// kelox_errorCheckState: any non-zero value switches the check on.
ViStatus setStateChecking(ViSession vi, ViBoolean stateChecking) noexcept;

// ---- Command lines (line_format.cpp) -----------------------------------------

// One argument of a command-line format.
class FormatArg {
 public:
  enum class Kind { integer, real, text };
  FormatArg(int value) noexcept : kind_(Kind::integer), integer_(value) {}
  FormatArg(long value) noexcept : kind_(Kind::integer), integer_(value) {}
  FormatArg(double value) noexcept : kind_(Kind::real), real_(value) {}
  FormatArg(const char* value) noexcept : kind_(Kind::text), text_(value) {}

  Kind kind() const noexcept { return kind_; }
  long integer() const noexcept { return integer_; }
  double real() const noexcept { return real_; }
  const char* text() const noexcept { return text_; }

 private:
  Kind kind_;
  long integer_ = 0;
  double real_ = 0.0;
  const char* text_ = nullptr;
};

// Formats into out (capacity bytes, zero-terminated) with the conversions
// %ld, %f (fixed notation, six decimals, a point), %s and %%, never through
// the process locale. Returns false, with out emptied, when the line does not
// fit or a conversion does not match its argument (a null text included).
bool formatLine(char* out, std::size_t capacity, const char* format,
                std::initializer_list<FormatArg> args) noexcept;
// "%f" of value at out (room for at least realTextCapacity bytes); returns
// the end of the text, no NUL written.
inline constexpr std::size_t realTextCapacity = 350;
char* formatFixed6(char* out, double value) noexcept;

// "header v1,v2,...": the values as formatLine converts them, a comma
// between two; false (out emptied) as formatLine.
bool formatValues(char* out, std::size_t capacity, const char* header,
                  std::initializer_list<FormatArg> values) noexcept;
// That line and a line feed, then the status check. A line that cannot be built
// gives VI_ERROR_ALLOC (nothing sent).
ViStatus sendValues(ViSession vi, const char* header, std::initializer_list<FormatArg> values) noexcept;

// ---- Replies (reply_text.cpp) ----------------------------------------------

// The value text of a reply: what follows the header word (characters that
// are neither blank nor tab) and the separator (characters that are not
// letters or digits), up to the first CR, LF or NUL; a sign and a decimal
// point directly before the first letter or digit are kept. False when the
// reply lacks that shape.
bool extractValueText(std::string_view reply, std::string_view* value) noexcept;

// Splits a value text at commas: a run of commas separates two fields like
// one, leading commas are skipped, so no field is empty.
class FieldSplitter {
 public:
  explicit FieldSplitter(std::string_view text) noexcept : rest_(text) {}
  // The next field, or false when there is none left.
  bool next(std::string_view* field) noexcept;

 private:
  std::string_view rest_;
};

// Drops leading blanks (the space character only).
std::string_view skipBlanks(std::string_view text) noexcept;

// A decimal integer at the start of the text: leading white space, an
// optional sign, digits up to the first other character. False when there
// are no digits or the number does not fit a ViInt32.
bool parseInt32(std::string_view text, ViInt32* value) noexcept;
// A decimal real number at the start of the text: leading white space, an
// optional sign, digits with an optional point and exponent. False when
// there is no number ("inf" and "nan" are none), or it lies beyond the
// range of a ViReal64.
bool parseReal64(std::string_view text, ViReal64* value) noexcept;

// ---- Keywords and fields (typed_settings.cpp) ------------------------------

// Number of keywords before the null entry.
ViInt32 keywordCount(KeywordTable table) noexcept;

// One field of a multi-field line or reply: its keyword table (or none for
// a number), and the parameter error of its position in the exported
// function, for a value out of the table and for a null output.
struct KeywordField {
  KeywordTable keywords;
  ViStatus error;
};

// Whether the fields of a reply lose their leading blanks before the match.
enum class FieldBlanks { kept, skipped };

// "header k1,k2[,k3]": every index checked against its field's table first
// (the error of the first one out of it, nothing sent).
ViStatus setKeywordFields(ViSession vi, const char* header, std::span<const KeywordField> fields,
                          std::span<const ViInt32> values) noexcept;

// One output of a multi-field reply, in the order of the reply's comma
// fields. A null output still takes its field.
struct ReplyField {
  enum class Kind { int32, real64, keyword };
  Kind kind;
  void* output;                     // ViInt32* or ViReal64*
  KeywordTable keywords = nullptr;  // for a keyword field
  FieldBlanks blanks = FieldBlanks::kept;

  static ReplyField int32(ViInt32* out) noexcept { return {Kind::int32, out}; }
  static ReplyField real64(ViReal64* out) noexcept { return {Kind::real64, out}; }
  static ReplyField keyword(ViInt32* out, KeywordTable table, FieldBlanks blanks) noexcept {
    return {Kind::keyword, out, table, blanks};
  }
};

// Sends the query and hands the reply's comma fields to the outputs in
// turn. A non-null output whose field is missing, holds no number, or no
// keyword of its table (the output then gets the keyword count) ends the
// reading with VI_ERROR_INSTR_INTERPRETING_RESPONSE, that output and the
// later ones unwritten. Fields beyond the outputs are ignored.
ViStatus queryFields(ViSession vi, const char* query, ViStatus code,
                     std::span<const ReplyField> fields) noexcept;

// ---- Whole-instrument exchanges (exchange.cpp) -----------------------------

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

}  // namespace kelox::driver
