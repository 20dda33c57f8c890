// Which GPIB boards there are and what each one is: board N is linux-gpib's
// minor N unless a declaration says otherwise. Declarations come from the
// configuration file of the VISA, then KELOX_VISA_GPIB_BOARDS (which wins
// for a board both name), both read at each call:
//   N=linux-gpib:MINOR  N=prologix:tcp:HOST:PORT  N=prologix:serial:DEVICE
// blank-separated; in the file also one or more per line, '#' to the end of
// a line is a comment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelox::visa::gpib {

enum class BoardKind { linuxGpib, prologixTcp, prologixSerial };

struct Board {
  BoardKind kind = BoardKind::linuxGpib;
  int minor = 0;           // linux-gpib
  std::string host;        // prologix:tcp
  unsigned port = 0;       // prologix:tcp
  std::string device;      // prologix:serial, a path under /dev/
  bool declared = false;   // false: the default, linux-gpib's minor of the same number
};

struct BoardTable {
  std::map<unsigned, Board> declared;
  std::string error;  // the malformed declaration and where it came from; empty: none
};

// Parses blank-separated declarations into *table; false with table->error
// naming the first malformed one (origin says where it was read from).
bool parseDeclarations(std::string_view text, std::string_view origin, BoardTable* table);

// The declarations in force: the first configuration file found
// ($XDG_CONFIG_HOME/kelox/visa.conf, else ~/.config/kelox/visa.conf, then
// /etc/kelox/visa.conf), then the environment.
BoardTable currentBoards();

// Board n as the table has it (the linux-gpib default when not declared).
Board boardOf(const BoardTable& table, unsigned n);

}  // namespace kelox::visa::gpib
