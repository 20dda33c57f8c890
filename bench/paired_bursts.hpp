// Two calls compared as ABBA bursts in one run: the median of the per-pair
// time ratios (the machine's load drifts, a pair's two halves share it) and
// each call's rate over all its bursts.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace kelox::bench {

struct PairedFigures {
  double rateA = 0, rateB = 0, ratio = 0;  // calls/s of a and b; median time(b) / time(a)
  bool ok = true;                          // every call succeeded
};

inline double burst(const std::function<bool()>& call, int calls, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) *ok = call() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline PairedFigures paired(const std::function<bool()>& a, const std::function<bool()>& b,
                            int pairs, int burstCalls) {
  PairedFigures f;
  std::vector<double> ratios;
  double timeA = 0, timeB = 0;
  for (int i = 0; i < pairs; ++i) {
    const double a1 = burst(a, burstCalls, &f.ok), b1 = burst(b, burstCalls, &f.ok),
                 b2 = burst(b, burstCalls, &f.ok), a2 = burst(a, burstCalls, &f.ok);
    timeA += a1 + a2;
    timeB += b1 + b2;
    ratios.push_back((b1 + b2) / (a1 + a2));
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double calls = 2.0 * burstCalls * pairs;
  f.rateA = calls / timeA;
  f.rateB = calls / timeB;
  f.ratio = ratios[ratios.size() / 2];
  return f;
}

}  // namespace kelox::bench
