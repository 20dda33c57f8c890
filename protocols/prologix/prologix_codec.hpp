// The byte rules of a Prologix GPIB adapter's host side, header-only and free
// of VISA types: the bundled VISA's GPIB transport and the simulator's
// emulated adapter both use them.
//
// The host sends lines. A line that starts with "++" is a command to the
// adapter; any other line is data for the addressed instrument. An
// unescaped CR or LF ends a line, and ESC, '+', CR and LF inside data are
// sent with an ESC before them. What an instrument sends back comes
// unchanged; with "++eot_enable 1" the adapter appends the EOT character
// when the instrument marked its last byte with EOI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelox::prologix {

inline constexpr char esc = 0x1B;
inline constexpr std::uint16_t tcpPort = 1234;
// The EOT character this system asks for (ASCII EOT).
inline constexpr char eotChar = 0x04;
// "++read_tmo_ms" takes 1 to 3000.
inline constexpr int minReadTimeoutMs = 1, maxReadTimeoutMs = 3000;
// "++addr": secondary addresses are written 96 to 126.
inline constexpr int secondaryBase = 96;

inline bool needsEscape(char c) { return c == esc || c == '+' || c == '\r' || c == '\n'; }

// Appends data to out as the body of one data line (without its ending LF).
inline void appendEscaped(std::string_view data, std::string* out) {
  out->reserve(out->size() + data.size() + 1);
  for (char c : data) {
    if (needsEscape(c)) out->push_back(esc);
    out->push_back(c);
  }
}

// "++eos N": what the adapter appends to data it sends on (0 CR LF, 1 CR, 2 LF, 3 nothing).
inline std::string_view eosSuffix(int mode) {
  switch (mode) {
    case 0: return "\r\n";
    case 1: return "\r";
    case 2: return "\n";
    default: return "";
  }
}

// Splits the host's byte stream into lines, undoing the escapes. A line is
// a command when it began with an unescaped "++". A line keeps at most cap
// bytes: the rest is dropped and the line marked overlong.
class LineReader {
 public:
  struct Line {
    std::string bytes;  // without the ending CR/LF; a command without its "++"
    bool command = false;
    bool overlong = false;
  };

  explicit LineReader(std::size_t cap = 65536) : cap_(cap) {}

  // Feeds one byte; true when it completed a line (then *line holds it). An
  // empty line (CR LF, or a lone ending) completes nothing.
  bool feed(char c, Line* line) {
    if (escaped_) {
      escaped_ = false;
      keep(c);
      plainStart_ = false;
      return false;
    }
    if (c == esc) {
      escaped_ = true;
      return false;
    }
    if (c == '\r' || c == '\n') {
      if (current_.empty() && !command_ && !plusSeen_) return false;
      if (plusSeen_ && !command_) keep('+');  // a single unescaped '+', all the line
      line->bytes = std::move(current_);
      line->command = command_;
      line->overlong = overlong_;
      reset();
      return true;
    }
    // "++" at the start of a line, unescaped, makes it a command.
    if (plainStart_ && c == '+') {
      if (plusSeen_) {
        command_ = true;
        plainStart_ = false;
        plusSeen_ = false;
      } else {
        plusSeen_ = true;
      }
      return false;
    }
    if (plusSeen_) keep('+');
    plusSeen_ = false;
    plainStart_ = false;
    keep(c);
    return false;
  }

  // Whether part of a line is held.
  bool partial() const { return !current_.empty() || command_ || plusSeen_ || escaped_; }
  void reset() {
    current_.clear();
    overlong_ = false;
    command_ = false;
    escaped_ = false;
    plusSeen_ = false;
    plainStart_ = true;
  }

 private:
  void keep(char c) {
    if (current_.size() < cap_) {
      current_.push_back(c);
    } else {
      overlong_ = true;
    }
  }

  std::size_t cap_;
  std::string current_;
  bool overlong_ = false;
  bool command_ = false;
  bool escaped_ = false;
  bool plusSeen_ = false;
  bool plainStart_ = true;
};

}  // namespace kelox::prologix
