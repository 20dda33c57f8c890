// Every exported vi* function runs its body through guarded(): no exception
// crosses the C ABI.
#pragma once

#include <visa.h>

#include <new>

namespace kvisa {

template <class Body>
ViStatus guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

}  // namespace kvisa
