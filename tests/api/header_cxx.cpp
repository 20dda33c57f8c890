// The public header seen from C++20: it declares C functions and its
// constants are usable in constant expressions. No exception leaves a
// driver function, and the type says so.
#include <kelox_32.h>
#include <kelox_32.h>  // a second inclusion must be harmless

#include <type_traits>

static_assert(std::is_same_v<decltype(&kelox_error_message), ViStatus (*)(ViSession, ViStatus, ViChar*) noexcept>);
static_assert(std::is_same_v<decltype(&kelox_close), ViStatus (*)(ViSession) noexcept>);
static_assert(VI_ERROR_PARAMETER2 == static_cast<ViStatus>(0xBFFC0002u));
static_assert(KELOX_ERROR_INSTRUMENT_ERROR == static_cast<ViStatus>(0xBFFC09F0u));
static_assert(KELOX_WARNING_SMALL_BUFFER == 0x3FFC09F1);
