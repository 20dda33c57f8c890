// Scale across sessions: N driver sessions (typed get, state checking off),
// each on its own thread and its own responder connection, for a fixed time;
// aggregate calls per second against N times the one-session rate. The raw
// client runs the same way beside it, to show what the machine itself
// allows. Each point is the median of five rounds, driver and raw client
// alternating, so drift of the machine falls on both.
// Usage: bench_session_scaling [seconds per round, default 0.3]
#include <kelox_32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_responder.hpp"
#include "parallel_rate.hpp"
#include "raw_client.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;

constexpr int kSessionCounts[] = {1, 2, 4, 8, 16, 64};

class DriverWorker final : public Worker {
 public:
  explicit DriverWorker(const std::string& resource) {
    if (kelox_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi_) < VI_SUCCESS) vi_ = VI_NULL;
    if (vi_ != VI_NULL) kelox_errorCheckState(vi_, VI_FALSE);
  }
  ~DriverWorker() override {
    if (vi_ != VI_NULL) kelox_close(vi_);
  }
  bool ready() const override { return vi_ != VI_NULL; }
  bool call() override {
    ViReal64 volts = 0;
    return kelox_measOutVolt(vi_, &volts) == VI_SUCCESS && volts == 12.5;
  }

 private:
  ViSession vi_ = VI_NULL;
};

constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
  if (!(seconds > 0 && seconds <= 10)) seconds = 0.3;
  const unsigned cores = std::thread::hardware_concurrency();
  LoopbackResponder responder;
  const std::string resource = responder.resource();
  auto driver = [&] { return std::make_unique<DriverWorker>(resource); };
  auto raw = [&] { return std::make_unique<RawQueryWorker>(responder.port(), 12); };

  double driverOne = 0, rawOne = 0;
  for (int n : kSessionCounts) {
    std::vector<double> ds, rs;
    for (int round = 0; round < kRounds; ++round) {
      ds.push_back(aggregateRate(n, seconds, driver));
      rs.push_back(aggregateRate(n, seconds, raw));
    }
    const double d = median(ds), r = median(rs);
    if (n == 1) {
      driverOne = d;
      rawOne = r;
    }
    const double dLinear = d / (n * driverOne), rLinear = r / (n * rawOne);
    std::printf(
        "sessions %2d: driver %8.0f calls/s (%.2f of linear), raw %8.0f calls/s (%.2f of linear)\n",
        n, d, driverOne > 0 ? dLinear : 0.0, r, rawOne > 0 ? rLinear : 0.0);
    if (n == 1) {
      printRow({"typed get, 1 session", rate(d), "raw client, 1 connection", rate(r),
                d > 0 && r > 0 ? fixed(d / r, 2) : "", "", ""});
      continue;
    }
    // The target holds up to the core count; beyond it a figure to read.
    const bool inRange = static_cast<unsigned>(n) <= cores;
    printRow({"typed get, " + std::to_string(n) + " sessions (" + std::to_string(cores) + " cores)",
              rate(d), std::to_string(n) + " x one session", rate(n * driverOne),
              d > 0 && driverOne > 0 ? fixed(dLinear, 2) : "",
              inRange ? ">= 0.80" : "(beyond cores)",
              inRange ? verdict(dLinear >= 0.8) : "raw client: " + fixed(rLinear, 2)});
    if (inRange) {
      printRow({"  raw client, " + std::to_string(n) + " connections", rate(r),
                std::to_string(n) + " x one connection", rate(n * rawOne), fixed(rLinear, 2), "",
                ""});
    }
  }
  return 0;
}
