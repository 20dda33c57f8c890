// Fixed CPUs for a rate comparison: unpinned, where the scheduler happens to
// put the client and the responder moves even a raw-against-raw control by
// 1.2-1.5x, more than the differences measured. KELOX_BENCH_CPUS=
// "CLIENT,RESPONDER" picks the two; by default the last two CPUs the run may
// use (under taskset those it was given, not the machine's last two).
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kelox::bench {

// The CPUs this process may run on (its affinity: taskset, a cgroup), in order.
inline std::vector<int> usableCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  if (cpus.empty())
    for (unsigned cpu = 0; cpu < std::thread::hardware_concurrency(); ++cpu) cpus.push_back(static_cast<int>(cpu));
  return cpus;
}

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
  const std::vector<int> usable = usableCpus();
  if (usable.size() >= 2) cpus = {usable[usable.size() - 1], usable[usable.size() - 2]};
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
