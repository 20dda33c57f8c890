// The pseudo-terminal the serial transport serves.
#pragma once

#include <string>

namespace kelox::sim {

struct PtyPort {
  int master = -1;
  int heldSlave = -1;    // kept open so the master never sees a hang-up between clients
  std::string resource;  // "ASRL<slave path>::INSTR"
};

PtyPort openPty(std::string& error);

}  // namespace kelox::sim
