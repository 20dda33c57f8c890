// Which GPIB boards there are and what each one is: board N is linux-gpib's
// minor N unless a declaration says otherwise. Declarations come from the
// configuration file of the VISA, then KELOX_VISA_GPIB_BOARDS (which wins
// for a board both name), both read at each call:
//   N=linux-gpib:MINOR  N=prologix:tcp:HOST:PORT  N=prologix:serial:DEVICE
// blank-separated; in the file (core/config_file.hpp) one or more on each
// line that is not an alias's, a malformed one named with its line.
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

// The declarations in force: the configuration file's, then the
// environment's.
BoardTable currentBoards();

// Board n as the table has it (the linux-gpib default when not declared).
Board boardOf(const BoardTable& table, unsigned n);

}  // namespace kelox::visa::gpib
