// SEAM: startServers until the server layer lands (see servers.hpp). This
// file goes when it does.
#include <stdexcept>

#include "serve/servers.hpp"

namespace kelox::tool::serve {

std::unique_ptr<RunningServers> startServers(const ServePlan&, const std::vector<server::Device*>&,
                                             const std::function<void(const std::string&)>&) {
  throw std::runtime_error(
      "the instruments opened, but this kelox has no network servers yet: nothing is served");
}

}  // namespace kelox::tool::serve
