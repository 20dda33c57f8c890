// Replaces the C allocator entry points of the program with counting
// wrappers around glibc's own. Shared libraries the program loads (the VISA
// library included) bind to these too.
#include "alloc_counter.hpp"

#include <cstddef>

#ifndef KELOX_BENCH_NO_ALLOC_HOOKS
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}
#endif

namespace kelox::bench {
namespace {
// Static TLS in the executable: reading it never allocates.
thread_local std::uint64_t allocations = 0;
}  // namespace

std::uint64_t threadAllocations() { return allocations; }

#ifdef KELOX_BENCH_NO_ALLOC_HOOKS
bool allocationCounting() { return false; }
#else
bool allocationCounting() { return true; }

void countAllocation() { ++allocations; }
#endif

}  // namespace kelox::bench

#ifndef KELOX_BENCH_NO_ALLOC_HOOKS
extern "C" {

void* malloc(std::size_t n) {
  kelox::bench::countAllocation();
  return __libc_malloc(n);
}

void* calloc(std::size_t count, std::size_t n) {
  kelox::bench::countAllocation();
  return __libc_calloc(count, n);
}

void* realloc(void* p, std::size_t n) {
  kelox::bench::countAllocation();
  return __libc_realloc(p, n);
}

void free(void* p) { __libc_free(p); }

void* aligned_alloc(std::size_t alignment, std::size_t n) {
  kelox::bench::countAllocation();
  return __libc_memalign(alignment, n);
}

void* memalign(std::size_t alignment, std::size_t n) {
  kelox::bench::countAllocation();
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  kelox::bench::countAllocation();
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"
#endif
