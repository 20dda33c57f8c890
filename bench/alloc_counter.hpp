// Counts heap allocations made by the calling thread, so a benchmark can
// report allocations per operation without counting its helper threads.
#pragma once

#include <cstdint>

namespace kelox::bench {

// Allocations (malloc, calloc, realloc, aligned forms; operator new goes
// through malloc) made by this thread so far.
std::uint64_t threadAllocations();
// False in builds where the allocator cannot be replaced (sanitizers).
bool allocationCounting();

}  // namespace kelox::bench
