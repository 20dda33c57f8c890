// How the programs of recordings show them in words: recorded bytes as a
// quoted, escaped string, and an exchange by its session and number, the
// same in `kelox trace` and in the replay's reports.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelox::recording {

// "\"USET 12.5\\n\"": \n \r \t \\ \" as such, other bytes outside printable
// ASCII as \xNN.
inline std::string quotedBytes(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  return out + "\"";
}

// "session 1, exchange 7", with " of process 4242" when a recording holds
// several processes.
inline std::string exchangeName(long long pid, long long session, long long exchange,
                                bool manyProcesses) {
  std::string name = "session " + std::to_string(session);
  if (manyProcesses) name += " of process " + std::to_string(pid);
  return name + ", exchange " + std::to_string(exchange);
}

}  // namespace kelox::recording
