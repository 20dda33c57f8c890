// viStatusDesc: a short description of every status visa.h defines.
#include <cstdio>

#include "api/operation.hpp"
#include "core/names.hpp"

using namespace kelox::visa;

// Any object, VI_NULL included, may ask: the text depends on the code only.
extern "C" ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  trace::Call t("viStatusDesc", vi);
  return t.done(guarded([&]() -> ViStatus {
    if (desc == nullptr) return VI_ERROR_USER_BUF;
    if (const StatusInfo* info = findStatus(status)) {
      std::snprintf(desc, VI_FIND_BUFLEN, "%s", info->text);
      return VI_SUCCESS;
    }
    std::snprintf(desc, VI_FIND_BUFLEN, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    return VI_WARN_UNKNOWN_STATUS;
  }));
}
