#include "descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace kelox::sim {

namespace {
// Standard streams, the stop pipe, and room for other front ends and libraries.
constexpr long processReserve = 32;
// Each supply: its listener (or pseudo-terminal master and held slave) and a
// spare descriptor that lets it refuse a connection cleanly at the limit.
constexpr long perSupply = 3;
}  // namespace

int clientsWithinDescriptorLimit(int supplies, int wanted, std::string& note) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
  const long needed = processReserve + supplies * (perSupply + static_cast<long>(wanted));
  if (lim.rlim_cur != RLIM_INFINITY && static_cast<long>(lim.rlim_cur) < needed) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY
                          ? static_cast<rlim_t>(needed)
                          : std::min(lim.rlim_max, static_cast<rlim_t>(needed));
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || static_cast<long>(lim.rlim_cur) >= needed) return wanted;
  const long fits =
      std::max(0L, (static_cast<long>(lim.rlim_cur) - processReserve) / supplies - perSupply);
  note = "--max-clients " + std::to_string(wanted) + " does not fit the descriptor limit of " +
         std::to_string(lim.rlim_cur) + "; serving " + std::to_string(fits) + " per supply";
  return static_cast<int>(fits);
}

}  // namespace kelox::sim
