// The recording format: recorded VISA sessions as JSON Lines, one record per
// line, each written whole with one write() and appended (docs/recording.md).
// The bundled VISA writes it; `kelox trace`, the replay device and the fuzz
// targets read it (recording_reader.hpp). Header-only, no VISA types.
//
// A record is a JSON object whose "kind" says what it is: "header" (the
// first record a process writes to a file: the format and the versions),
// "call" (one VISA operation on a session) or "event" (a service request).
// Readers pass over kinds and fields they do not know.
//
// Instrument bytes are JSON strings in which each character is the byte of
// the same number: printable ASCII as it is, \n \r \t \" \\, and every other
// byte as \u00XX. So the file is ASCII and a line of the instrument's
// language reads as itself; a character above U+00FF is no byte and makes
// the record damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelox::recording {

// The format's major number: a reader refuses a header with another one.
inline constexpr int formatVersion = 1;

// A call keeps at most this many bytes each way; the whole count goes in
// "sent_count" / "got_count" when it is larger (such a record cannot be
// replayed exactly).
inline constexpr std::size_t maxRecordedBytes = 1u << 20;
// A reader skips a longer line (and names it): twice the escaped bytes of
// the largest record fit (6 characters a byte).
inline constexpr std::size_t maxLineBytes = 16u << 20;

// Record kinds.
inline constexpr std::string_view kindHeader = "header", kindCall = "call", kindEvent = "event";

// Operations of a call record ("op"): the VISA calls that reach the
// instrument, by what they do.
inline constexpr std::string_view opOpen = "open",  // viOpen
    opClose = "close",                              // viClose (the write buffer's last bytes)
    opWrite = "write",                              // viWrite, viWriteAsync
    opRead = "read",                                // viRead, viReadAsync
    opPrintf = "printf",                            // viPrintf, viVPrintf: the bytes sent
    opScanf = "scanf",                              // viScanf, viVScanf: the bytes read
    opQueryf = "queryf",                            // viQueryf, viVQueryf: both
    opStatusByte = "stb",                           // viReadSTB ("stb": the value)
    opClear = "clear",                              // viClear
    opTrigger = "trigger",                          // viAssertTrigger
    opLock = "lock",                                // viLock ("lock": exclusive or shared)
    opUnlock = "unlock",                            // viUnlock
    opRemoteLocal = "ren",                          // viGpibControlREN ("mode")
    opFlush = "flush";  // viFlush, and any other call that sent buffered bytes ("dropped")

// Event names ("event").
inline constexpr std::string_view eventServiceRequest = "service_request";

// Field names, shared by the writer and the readers.
namespace field {
inline constexpr std::string_view kind = "kind", format = "format", pid = "pid",
                                  program = "program", visa = "visa", driver = "driver",
                                  session = "s", exchange = "n", op = "op", resource = "rsrc",
                                  mono = "mono", wall = "wall", micros = "us", status = "status",
                                  code = "code", sent = "sent", sentEnd = "sent_end",
                                  sentCount = "sent_count", got = "got", gotEnd = "got_end",
                                  gotCount = "got_count", statusByte = "stb", mode = "mode",
                                  lock = "lock", dropped = "dropped", async = "async",
                                  event = "event";
}  // namespace field

// Appends bytes as the body of a JSON string (without the quotes).
inline void appendJsonBytes(std::string& out, const void* data, std::size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + n;
  while (p < end) {
    // A run of bytes that stand for themselves goes in one append.
    const unsigned char* run = p;
    while (run < end && *run >= 0x20 && *run < 0x7F && *run != '"' && *run != '\\') ++run;
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
    if (run == end) return;
    const unsigned char c = *run;
    p = run + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, sizeof u);
      }
    }
  }
}

// The bytes of a JSON string as a JSON library decodes it (UTF-8): false when
// a character lies above U+00FF or the text is not UTF-8.
inline bool bytesFromJsonText(std::string_view utf8, std::string* out) {
  out->clear();
  out->reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // U+0080..U+00FF: two bytes, 110000xx 10xxxxxx.
      const auto low = static_cast<unsigned char>(utf8[++i]) & 0x3F;
      out->push_back(static_cast<char>(((c & 0x03) << 6) | low));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace kelox::recording
