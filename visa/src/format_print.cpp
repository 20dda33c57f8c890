// printf-style formatting for the viPrintf family (work in progress).
#include "format.hpp"

namespace kvisa::format {

ViStatus print(Sink&, const char*, va_list*) noexcept { return VI_ERROR_NSUP_FMT; }

}  // namespace kvisa::format
