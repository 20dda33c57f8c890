// Resource names as a caller or a configuration file may give them. A name
// that parses must have a canonical form that fits VISA's buffers and parses
// again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/registry.hpp"
#include "transport/serial/serial.hpp"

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
  require(name.address != nullptr);
  if (name.transport == &kelox::visa::serialTransport) {
    const std::string& path = name.addressAs<kelox::visa::SerialAddress>().devicePath;
    require(path.empty() || path.rfind("/dev/", 0) == 0);
    require(path.find("..") == std::string::npos);
  }

  kelox::visa::ResourceName again;
  require(kelox::visa::parseResourceName(name.canonical, &again) == VI_SUCCESS);
  require(again.canonical == name.canonical && again.transport == name.transport &&
          again.intfType == name.intfType && again.board == name.board &&
          again.rsrcClass == name.rsrcClass);
  return 0;
}
