// Scale across sessions: N driver sessions (typed get, state checking off),
// each on its own thread and its own responder connection, for a fixed time;
// the rate each session gets against one session's alone, measured in the
// same rounds. The raw client runs the same way beside it, to show what the
// machine itself allows. Each point is the median of five rounds, driver and
// raw client alternating, so drift of the machine falls on both. The cores
// counted are those the run may use (its affinity, e.g. under taskset): each
// session keeps two threads busy, its own and its responder connection's, so
// the target holds while those fit the cores.
// Usage: bench_session_scaling [seconds per round, default 0.3]
#include <kelox_32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpu_pin.hpp"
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
  const int cores = static_cast<int>(usableCpus().size());
  const std::string coreText = std::to_string(cores) + (cores == 1 ? " core" : " cores");
  LoopbackResponder responder;
  const std::string resource = responder.resource();
  auto driver = [&] { return std::make_unique<DriverWorker>(resource); };
  auto raw = [&] { return std::make_unique<RawQueryWorker>(responder.port(), 12); };

  for (int n : kSessionCounts) {
    // One session alone in every round too, so that each row's reference
    // was taken beside it.
    std::vector<double> d1, dn, r1, rn;
    for (int round = 0; round < kRounds; ++round) {
      d1.push_back(aggregateRate(1, seconds, driver));
      if (n > 1) dn.push_back(aggregateRate(n, seconds, driver));
      r1.push_back(aggregateRate(1, seconds, raw));
      if (n > 1) rn.push_back(aggregateRate(n, seconds, raw));
    }
    const double driverOne = median(d1), rawOne = median(r1);
    if (n == 1) {
      std::printf("sessions  1: driver %8.0f calls/s, raw %8.0f calls/s\n", driverOne, rawOne);
      printRow({"typed get, 1 session", rate(driverOne), "raw client, 1 connection", rate(rawOne),
                driverOne > 0 && rawOne > 0 ? fixed(driverOne / rawOne, 2) : "", "", ""});
      continue;
    }
    // Per session (connection) against one alone: 1.00 is linear scaling.
    const double d = median(dn) / n, r = median(rn) / n;
    const double dShare = driverOne > 0 ? d / driverOne : 0, rShare = rawOne > 0 ? r / rawOne : 0;
    std::printf("sessions %2d: driver %8.0f calls/s each (%.2f of one alone), raw %8.0f each (%.2f)\n", n, d,
                dShare, r, rShare);
    const bool fits = 2 * n <= cores;
    std::string outcome;
    if (!fits) {
      outcome = "raw client: " + fixed(rShare, 2);
    } else if (dShare >= 0.8) {
      outcome = verdict(true);
    } else {
      // Why, in one clause: the machine's limit shows in the raw client too.
      outcome = rShare < 0.8 ? "not met: the raw client gets " + fixed(rShare, 2) + " too, the machine's limit"
                             : "not met: the raw client gets " + fixed(rShare, 2) + ", the sessions contend";
    }
    printRow({"typed get per session, " + std::to_string(n) + " sessions (" + coreText + ")", rate(d),
              "one session alone", rate(driverOne), driverOne > 0 ? fixed(dShare, 2) : "",
              fits ? ">= 0.80" : "(2 threads a session: beyond the cores)", outcome});
    if (fits) {
      printRow({"  raw client per connection, " + std::to_string(n) + " connections", rate(r),
                "one connection alone", rate(rawOne), fixed(rShare, 2), "", ""});
    }
  }
  return 0;
}
