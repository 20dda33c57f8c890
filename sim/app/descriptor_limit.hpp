// Connections served at once, held within the process's descriptor limit
// (RLIMIT_NOFILE), so that accepting never fails for want of descriptors.
#pragma once

#include <string>

namespace kelox::sim {

// Raises the soft limit as far as needed (up to the hard limit) for
// `supplies` supplies of `wanted` connections each, and returns the number of
// connections per supply that fits: `wanted`, or fewer with a message in
// `note`; 0 when not even one fits.
int clientsWithinDescriptorLimit(int supplies, int wanted, std::string& note);

}  // namespace kelox::sim
