// scanf-style scanning for the viScanf family (work in progress).
#include "format.hpp"

namespace kvisa::format {

ViStatus scan(Source&, const char*, va_list*) noexcept { return VI_ERROR_NSUP_FMT; }

}  // namespace kvisa::format
