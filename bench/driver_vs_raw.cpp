// The driver's typed get and checked set against the raw socket client doing
// the same exchanges, side by side in one run against one loopback responder.
//   get: kelox_measOutVolt, state checking off  vs  "UOUT?\n" -> "UOUT 12.500\n"
//   set: kelox_SetVoltageValue, state checking on  vs  "USET 12.500000\n",
//        then "*ESR?\n" -> "0\n"
//   recorded get: the typed get on a session that records every exchange
//        (KELOX_ATTR_RECORD, a file in $TMPDIR)  vs  the typed get unrecorded
// Two kinds of run:
//   single/...  one exchange per iteration: time and heap allocations per call;
//   paired/...  each iteration times a burst of A, two bursts of B and one of
//               A again (ABBA); the figure is the median of the iterations'
//               ratios. A loaded machine slows both sides of a pair alike, so
//               this ratio holds still where separate runs drift apart.
//               A raw-against-raw pair is the control: its distance from 1 is
//               what the method itself can tell apart.
// The benchmark thread runs on one fixed CPU and the responder on another
// (cpu_pin.hpp), the same for every row.
#include <benchmark/benchmark.h>
#include <kelox_32.h>
#include <kelox_visa_io.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "cpu_pin.hpp"
#include "loopback_responder.hpp"
#include "parallel_rate.hpp"
#include "raw_client.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;
using Clock = std::chrono::steady_clock;

LoopbackResponder* responder = nullptr;

constexpr int kBurst = 50;        // calls per burst of a pair
constexpr int kPairs = 200;       // iterations of a paired run
constexpr double kGetTarget = 0.95;  // typed get against the raw query
// The checked set packs its line and "*ESR?" into one write; the raw client
// writes twice, so the set should beat it.
constexpr double kSetTarget = 1.10;
// A session that records keeps 90 % of the typed get's rate.
constexpr double kRecordedTarget = 0.90;

// Where the recorded sessions write: a file in $TMPDIR (else /tmp), removed
// at the end.
std::string recordingPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kelox_bench_" +
         std::to_string(getpid()) + ".jsonl";
}

// ---- the exchanges ----

class DriverExchange final : public Worker {
 public:
  // record: the session records into recordingPath() (the VISA's own
  // attribute, set only while the driver opens it).
  explicit DriverExchange(bool set, bool record = false) : set_(set) {
    const std::string resource = responder->resource();
    ViSession rm = VI_NULL;
    if (record) {
      const std::string path = recordingPath();
      if (viOpenDefaultRM(&rm) < VI_SUCCESS ||
          viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(path.c_str())) < VI_SUCCESS) {
        return;
      }
    }
    if (kelox_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi_) < VI_SUCCESS) vi_ = VI_NULL;
    if (vi_ != VI_NULL) kelox_errorCheckState(vi_, set ? VI_TRUE : VI_FALSE);
    if (rm != VI_NULL) viClose(rm);  // the session keeps its file
  }
  ~DriverExchange() override {
    if (vi_ != VI_NULL) kelox_close(vi_);
  }
  bool ready() const override { return vi_ != VI_NULL; }
  bool call() override {
    if (set_) return kelox_SetVoltageValue(vi_, 12.5) == VI_SUCCESS;
    ViReal64 volts = 0;
    return kelox_measOutVolt(vi_, &volts) == VI_SUCCESS && volts == 12.5;
  }

 private:
  bool set_;
  ViSession vi_ = VI_NULL;
};

class RawExchange final : public Worker {
 public:
  RawExchange(bool set, RawClient::Wait wait) : set_(set), client_(responder->port(), wait) {}
  bool ready() const override { return client_.ok(); }
  bool call() override {
    char reply[64];
    if (!set_) return client_.query("UOUT?\n", reply, sizeof reply) == 12;  // "UOUT 12.500\n"
    return client_.write("USET 12.500000\n") && client_.query("*ESR?\n", reply, sizeof reply) == 2;
  }

 private:
  bool set_;
  RawClient client_;
};

enum class Kind { driverGet, rawGet, rawGetPolled, driverSet, rawSet, recordedGet };

std::unique_ptr<Worker> make(Kind kind) {
  switch (kind) {
    case Kind::driverGet:
      return std::make_unique<DriverExchange>(false);
    case Kind::rawGet:
      return std::make_unique<RawExchange>(false, RawClient::Wait::blocking);
    case Kind::rawGetPolled:
      return std::make_unique<RawExchange>(false, RawClient::Wait::polled);
    case Kind::driverSet:
      return std::make_unique<DriverExchange>(true);
    case Kind::rawSet:
      return std::make_unique<RawExchange>(true, RawClient::Wait::blocking);
    case Kind::recordedGet:
      return std::make_unique<DriverExchange>(false, true);
  }
  return nullptr;
}

// ---- single: time and allocations per call ----

// Allocations per call of the measured loop, by name, for the table.
std::map<std::string, double> allocationsPerCall;

void single(benchmark::State& state, Kind kind, const char* key) {
  const auto exchange = make(kind);
  if (!exchange->ready() || !exchange->call()) {  // the first call also warms up
    state.SkipWithError("cannot connect or make the first exchange");
    return;
  }
  bool ok = true;
  const std::uint64_t before = threadAllocations();
  for (auto _ : state) ok &= exchange->call();
  const double allocs =
      static_cast<double>(threadAllocations() - before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (!ok) state.SkipWithError("an exchange failed or gave the wrong reply");
  if (allocationCounting()) {
    state.counters["allocs/call"] = allocs;
    // The last run of a benchmark is its longest one.
    allocationsPerCall[key] = allocs;
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- paired: ABBA bursts, median ratio ----

struct PairFigures {
  double rateA = 0, rateB = 0;  // calls per second over all bursts
  double ratio = 0;             // median over iterations of rate A / rate B
};
std::map<std::string, PairFigures> pairs;

// Seconds for one burst; negative when an exchange failed.
double burst(Worker& w) {
  const auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    if (!w.call()) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void paired(benchmark::State& state, Kind a, Kind b, const char* key) {
  const auto first = make(a), second = make(b);
  if (!first->ready() || !second->ready() || !first->call() || !second->call()) {
    state.SkipWithError("cannot connect or make the first exchange");
    return;
  }
  std::vector<double> ratios;
  double timeA = 0, timeB = 0;
  bool ok = true;
  for (auto _ : state) {
    const double a1 = burst(*first), b1 = burst(*second), b2 = burst(*second), a2 = burst(*first);
    if (a1 < 0 || b1 < 0 || b2 < 0 || a2 < 0) {
      ok = false;
      break;
    }
    timeA += a1 + a2;
    timeB += b1 + b2;
    ratios.push_back((b1 + b2) / (a1 + a2));  // time of B over time of A = rate A / rate B
  }
  if (!ok || ratios.empty()) {
    state.SkipWithError("an exchange failed or gave the wrong reply");
    return;
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double calls = 2.0 * kBurst * static_cast<double>(ratios.size());
  PairFigures& f = pairs[key];
  f = {calls / timeA, calls / timeB, ratios[ratios.size() / 2]};
  state.counters["A calls/s"] = f.rateA;
  state.counters["B calls/s"] = f.rateB;
  state.counters["A/B"] = f.ratio;
}

// The name doubles as the key of the figures kept for the table.
#define KELOX_SINGLE(kind, name) \
  BENCHMARK_CAPTURE(single, kind, Kind::kind, name)->Name(name)->UseRealTime()
#define KELOX_PAIRED(a, b, name)                             \
  BENCHMARK_CAPTURE(paired, a##_##b, Kind::a, Kind::b, name) \
      ->Name(name)                                           \
      ->Iterations(kPairs)                                   \
      ->UseRealTime()

KELOX_SINGLE(driverGet, "single/get/driver");
KELOX_SINGLE(rawGet, "single/get/raw");
KELOX_SINGLE(driverSet, "single/set/driver");
KELOX_SINGLE(rawSet, "single/set/raw");
KELOX_PAIRED(driverGet, rawGet, "paired/get/driver_vs_raw");
KELOX_PAIRED(driverSet, rawSet, "paired/set/driver_vs_raw");
KELOX_PAIRED(rawGetPolled, rawGet, "paired/get/polled_vs_blocking");
KELOX_PAIRED(rawGet, rawGet, "paired/get/raw_vs_raw");
KELOX_PAIRED(recordedGet, driverGet, "paired/get/recorded_vs_driver");

// ---- the table ----

// target: the least ratio wanted, or 0 for a row without one; cost: what the
// driver does beyond the raw client there, named when the row misses.
void pairRow(const std::string& name, const std::string& figure, const std::string& reference,
             double target, const std::string& cost = "") {
  const std::string wanted = target > 0 ? ">= " + fixed(target, 2) : "";
  const auto p = pairs.find(name);
  if (p == pairs.end()) {
    printRow({figure, "no figure (run failed)", reference, "", "", wanted,
              target > 0 ? "not met: the benchmark's run failed (bench-details.txt)" : ""});
    return;
  }
  const PairFigures& f = p->second;
  // The raw-against-raw control of the same run shows how far the method strays.
  const auto control = pairs.find("paired/get/raw_vs_raw");
  const std::string spread =
      control == pairs.end() ? "" : ", the control strays " + fixed(std::abs(control->second.ratio - 1) * 100, 1) + " %";
  const std::string why = fixed((target - f.ratio) / target * 100, 1) + " % short: " + cost + spread;
  printRow({figure, rate(f.rateA), reference, rate(f.rateB), fixed(f.ratio, 3), wanted,
            target > 0 ? verdict(f.ratio >= target, why) : ""});
}

void allocationRow(const std::string& driver, const std::string& raw, const std::string& figure,
                   const std::string& reference) {
  const auto d = allocationsPerCall.find(driver), r = allocationsPerCall.find(raw);
  if (d == allocationsPerCall.end() || r == allocationsPerCall.end()) {
    printRow({figure, "not counted", reference, "", "", "0", ""});
    return;
  }
  printRow({figure, fixed(d->second, 2), reference, fixed(r->second, 2), "", "0",
            verdict(d->second < 0.005, "something on the call's path allocates")});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const CpuPair cpus = benchCpus();
  if (!pinCurrentThread(cpus.client)) std::fprintf(stderr, "cannot pin to CPU %d\n", cpus.client);
  std::printf("client on CPU %d, responder on CPU %d\n", cpus.client, cpus.responder);
  auto server = std::make_unique<LoopbackResponder>(cpus.responder);
  responder = server.get();
  // No colour codes: bench/run.sh reads this output.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  {
    const std::string path = recordingPath();
    struct statfs fs{};
    if (::statfs(path.c_str(), &fs) == 0) {
      std::printf("the recorded get wrote %s (file system type 0x%lx)\n", path.c_str(),
                  static_cast<unsigned long>(fs.f_type));
    }
    ::unlink(path.c_str());
  }

  pairRow("paired/get/driver_vs_raw", "typed get (kelox_measOutVolt, no state check)",
          "raw query UOUT?", kGetTarget, "the drain's extra system call before each query");
  pairRow("paired/get/polled_vs_blocking", "  raw query read as VISA reads (recv, poll, recv)",
          "raw query, blocking read", 0);
  pairRow("paired/get/raw_vs_raw", "  control: raw query UOUT?", "the same raw query", 0);
  pairRow("paired/set/driver_vs_raw", "checked set (kelox_SetVoltageValue + *ESR?)",
          "raw write + raw *ESR? query", kSetTarget,
          "the drain's system call takes back part of the packed write's gain");
  pairRow("paired/get/recorded_vs_driver", "typed get, the session recording (KELOX_ATTR_RECORD)",
          "typed get, not recording", kRecordedTarget, "the record written to its file at each exchange");
  allocationRow("single/get/driver", "single/get/raw", "heap allocations per typed get",
                "raw query");
  allocationRow("single/set/driver", "single/set/raw", "heap allocations per checked set",
                "raw write + *ESR?");
  return 0;
}
