// The driver's typed get and checked set against the raw socket client doing
// the same exchanges, side by side in one run against one loopback
// responder. Repetitions are interleaved at random, so drift of the machine
// falls on both sides alike; the table takes the medians.
//   get: kelox_measOutVolt, state checking off  vs  "UOUT?\n" -> "UOUT 12.500\n"
//   set: kelox_SetVoltageValue, state checking on  vs  "USET 12.500000\n",
//        then "*ESR?\n" -> "0\n"
#include <benchmark/benchmark.h>
#include <kelox_32.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "loopback_responder.hpp"
#include "raw_client.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;

LoopbackResponder* responder = nullptr;

constexpr char kGet[] = "UOUT?\n";
constexpr char kGetReply[] = "UOUT 12.500\n";
constexpr char kSet[] = "USET 12.500000\n";
constexpr char kEsr[] = "*ESR?\n";
constexpr char kEsrReply[] = "0\n";

// Allocations of the measured loop only, per call.
class AllocationMeter {
 public:
  AllocationMeter() : start_(threadAllocations()) {}
  void report(benchmark::State& state) const {
    if (!allocationCounting() || state.iterations() == 0) return;
    state.counters["allocs/call"] = static_cast<double>(threadAllocations() - start_) /
                                    static_cast<double>(state.iterations());
  }

 private:
  std::uint64_t start_;
};

// A driver session with state checking as asked; closed on scope exit.
class DriverSession {
 public:
  explicit DriverSession(bool stateChecking) {
    const std::string resource = responder->resource();
    if (kelox_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi_) < VI_SUCCESS) vi_ = VI_NULL;
    if (vi_ != VI_NULL) kelox_errorCheckState(vi_, stateChecking ? VI_TRUE : VI_FALSE);
  }
  ~DriverSession() {
    if (vi_ != VI_NULL) kelox_close(vi_);
  }
  ViSession vi() const { return vi_; }

 private:
  ViSession vi_ = VI_NULL;
};

void driverGet(benchmark::State& state) {
  DriverSession session(false);
  ViReal64 volts = 0;
  if (session.vi() == VI_NULL || kelox_measOutVolt(session.vi(), &volts) < VI_SUCCESS) {
    state.SkipWithError("cannot open a driver session or read a value");
    return;
  }
  bool ok = true;
  AllocationMeter meter;
  for (auto _ : state) ok &= kelox_measOutVolt(session.vi(), &volts) == VI_SUCCESS;
  meter.report(state);
  if (!ok || volts != 12.5) state.SkipWithError("a typed get failed or gave the wrong value");
}

void rawGet(benchmark::State& state, RawClient::Wait wait) {
  RawClient client(responder->port(), wait);
  char reply[64];
  if (!client.ok() || client.query(kGet, reply, sizeof reply) == 0) {
    state.SkipWithError("cannot connect or query");
    return;
  }
  std::size_t n = 0;
  bool ok = true;
  AllocationMeter meter;
  for (auto _ : state) {
    n = client.query(kGet, reply, sizeof reply);
    ok &= n != 0;
  }
  meter.report(state);
  if (!ok || n != sizeof kGetReply - 1 || std::memcmp(reply, kGetReply, n) != 0)
    state.SkipWithError("a raw query failed or gave the wrong reply");
}

void driverSet(benchmark::State& state) {
  DriverSession session(true);
  if (session.vi() == VI_NULL || kelox_SetVoltageValue(session.vi(), 12.5) < VI_SUCCESS) {
    state.SkipWithError("cannot open a driver session or set a value");
    return;
  }
  bool ok = true;
  AllocationMeter meter;
  for (auto _ : state) ok &= kelox_SetVoltageValue(session.vi(), 12.5) == VI_SUCCESS;
  meter.report(state);
  if (!ok) state.SkipWithError("a checked set failed");
}

void rawSet(benchmark::State& state) {
  RawClient client(responder->port());
  char reply[64];
  if (!client.ok() || !client.write(kSet) || client.query(kEsr, reply, sizeof reply) == 0) {
    state.SkipWithError("cannot connect or query");
    return;
  }
  std::size_t n = 0;
  bool ok = true;
  AllocationMeter meter;
  for (auto _ : state) {
    ok &= client.write(kSet);
    n = client.query(kEsr, reply, sizeof reply);
    ok &= n != 0;
  }
  meter.report(state);
  if (!ok || n != sizeof kEsrReply - 1 || std::memcmp(reply, kEsrReply, n) != 0)
    state.SkipWithError("a raw set failed or gave the wrong reply");
}

BENCHMARK(driverGet)->Name("get/driver")->UseRealTime();
BENCHMARK_CAPTURE(rawGet, blocking, RawClient::Wait::blocking)->Name("get/raw")->UseRealTime();
BENCHMARK_CAPTURE(rawGet, polled, RawClient::Wait::polled)->Name("get/raw_polled")->UseRealTime();
BENCHMARK(driverSet)->Name("set/driver")->UseRealTime();
BENCHMARK(rawSet)->Name("set/raw")->UseRealTime();

// Prints as usual and keeps the median of every benchmark.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  struct Median {
    double ns = 0;
    double allocs = -1;  // -1: not counted
  };
  std::map<std::string, Median> medians;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // A single repetition has no aggregates; its one run is the figure.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      if (run.aggregate_unit != benchmark::kTime) continue;
      Median& m = medians[run.run_name.function_name];
      m.ns = run.GetAdjustedRealTime();
      const auto a = run.counters.find("allocs/call");
      if (a != run.counters.end()) m.allocs = a->second.value;
    }
  }
};

void printComparison(const MedianKeeper& keeper, const char* what, const char* driverName,
                     const char* rawName, const char* figure, const char* reference) {
  const auto d = keeper.medians.find(std::string(what) + "/driver");
  const auto r = keeper.medians.find(std::string(what) + "/raw");
  if (d == keeper.medians.end() || r == keeper.medians.end() || d->second.ns <= 0 ||
      r->second.ns <= 0) {
    printRow({figure, "no figure (run failed)", reference, "", "", ">= 0.95", "not met"});
    return;
  }
  const double ratio = r->second.ns / d->second.ns;  // rates: driver / raw
  printRow({figure, rate(1e9 / d->second.ns), reference, rate(1e9 / r->second.ns), fixed(ratio, 3),
            ">= 0.95", verdict(ratio >= 0.95)});
  if (d->second.allocs >= 0) {
    printRow({std::string("heap allocations per call, ") + driverName, fixed(d->second.allocs, 2),
              std::string("raw client, ") + rawName, fixed(r->second.allocs, 2), "", "0",
              verdict(d->second.allocs < 0.005)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults for the table; flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.4";
  args.insert(args.begin() + 1, {reps, interleave, minTime});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  auto server = std::make_unique<LoopbackResponder>();
  responder = server.get();
  MedianKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();

  printComparison(keeper, "get", "typed get", "query", "typed get (kelox_measOutVolt, no state check)",
                  "raw query UOUT?");
  // What the VISA's read pattern alone costs against the blocking read.
  const auto polled = keeper.medians.find("get/raw_polled");
  const auto blocking = keeper.medians.find("get/raw");
  if (polled != keeper.medians.end() && blocking != keeper.medians.end())
    printRow({"  raw query read as VISA reads (recv, poll, recv)", rate(1e9 / polled->second.ns),
              "raw query, blocking read", rate(1e9 / blocking->second.ns),
              fixed(blocking->second.ns / polled->second.ns, 3), "", ""});
  printComparison(keeper, "set", "checked set", "write + *ESR?",
                  "checked set (kelox_SetVoltageValue + *ESR?)", "raw write + raw *ESR? query");
  return 0;
}
