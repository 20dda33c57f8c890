// Fixed CPUs for a rate comparison: unpinned, where the scheduler happens to
// put the client and the responder moves even a raw-against-raw control by
// 1.2-1.5x, more than the differences measured. KELOX_BENCH_CPUS=
// "CLIENT,RESPONDER" picks the two; by default the last two CPUs.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelox::bench {

struct CpuPair {
  int client = -1;
  int responder = -1;
};

inline CpuPair benchCpus() {
  CpuPair cpus;
  if (const char* text = std::getenv("KELOX_BENCH_CPUS");
      text != nullptr && std::sscanf(text, "%d,%d", &cpus.client, &cpus.responder) == 2) {
    return cpus;
  }
  const int count = static_cast<int>(std::thread::hardware_concurrency());
  if (count >= 2) cpus = {count - 1, count - 2};
  return cpus;
}

// Pins the calling thread to cpu (nothing for a negative cpu); false when
// the system refused.
inline bool pinCurrentThread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return cpu < 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace kelox::bench
