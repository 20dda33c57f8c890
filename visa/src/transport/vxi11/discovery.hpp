// viFindRsrc's VXI-11 instruments, found by a port-mapper broadcast.
#pragma once

#include <string>
#include <vector>

namespace kelox::visa {

// Appends TCPIP0::<address>::inst0::INSTR for each host that answers, within
// a short bound; nothing (and no wait) without a broadcast-capable interface.
void discoverVxi11(std::vector<std::string>* names);

}  // namespace kelox::visa
