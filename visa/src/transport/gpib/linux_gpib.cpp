// GPIB boards of linux-gpib: its C library is loaded at run time (it is not
// part of Debian, so nothing links against it when this VISA is built).
// KELOX_VISA_LIBGPIB names another file to load instead of libgpib.so.0.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "transport/gpib/boards.hpp"
#include "transport/gpib/gpib.hpp"

namespace kelox::visa::gpib {
namespace {

const char* libraryPath() {
  const char* over = std::getenv("KELOX_VISA_LIBGPIB");
  return over != nullptr && over[0] != '\0' ? over : "libgpib.so.0";
}

// The library's handle, loaded once; null when it cannot be loaded.
void* library() {
  static void* handle = ::dlopen(libraryPath(), RTLD_NOW | RTLD_LOCAL);
  return handle;
}

}  // namespace

std::unique_ptr<Transport> openLinuxGpib(unsigned, const Board&, const GpibAddress&,
                                         const Deadline&, OpenFailure* why) {
  if (library() == nullptr) {
    why->status = VI_ERROR_LIBRARY_NFOUND;
    why->reason = keepReason(std::string("linux-gpib library ") + libraryPath() + " not found");
    return nullptr;
  }
  // The library is there, but this VISA does not drive it yet.
  why->status = VI_ERROR_NSUP_OPER;
  why->reason = keepReason(std::string("boards of ") + libraryPath() + " are not supported yet");
  return nullptr;
}

void discoverLinuxGpib(unsigned, const Board&, std::vector<std::string>*) {}

}  // namespace kelox::visa::gpib
