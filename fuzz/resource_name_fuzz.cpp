// Resource names as a caller or a configuration file may give them. A name
// that parses must have a canonical form that fits VISA's buffers and parses
// again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/registry.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelox::visa::ResourceName name;
  if (kelox::visa::parseResourceName(text, &name) != VI_SUCCESS) return 0;

  require(!name.canonical.empty() && name.canonical.size() < VI_FIND_BUFLEN);
  if (name.intfType == VI_INTF_ASRL && !name.devicePath.empty()) {
    require(name.devicePath.rfind("/dev/", 0) == 0);
    require(name.devicePath.find("..") == std::string_view::npos);
  }
  if (name.rsrcClass == "SOCKET") require(name.port != 0);

  kelox::visa::ResourceName again;
  require(kelox::visa::parseResourceName(name.canonical, &again) == VI_SUCCESS);
  require(again.canonical == name.canonical && again.transport == name.transport && again.host == name.host &&
          again.port == name.port && again.board == name.board);
  return 0;
}
