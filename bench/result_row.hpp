// One row of the table bench/run.sh prints. Every benchmark program prints
// its figures as lines
//   result|figure|measured|reference|reference value|ratio|target|verdict
// and run.sh lines them up; anything else a program prints is detail.
#pragma once

#include <cstdio>
#include <string>

namespace kelox::bench {

struct ResultRow {
  std::string figure;
  std::string measured;
  std::string reference;
  std::string referenceValue;
  std::string ratio;    // empty: no ratio for this row
  std::string target;   // empty: no target, a figure to read
  std::string verdict;  // "met", "not met" or empty
};

inline void printRow(const ResultRow& r) {
  std::printf("result|%s|%s|%s|%s|%s|%s|%s\n", r.figure.c_str(), r.measured.c_str(),
              r.reference.c_str(), r.referenceValue.c_str(), r.ratio.c_str(), r.target.c_str(),
              r.verdict.c_str());
  std::fflush(stdout);
}

// "%.*f" of value, as a string.
inline std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Calls per second as whole numbers, e.g. "28903 calls/s".
inline std::string rate(double perSecond, const char* unit = "calls/s") {
  return fixed(perSecond, 0) + " " + unit;
}

inline std::string verdict(bool met) { return met ? "met" : "not met"; }
// "met", or "not met: " and why, in one clause: every miss in the table says why.
inline std::string verdict(bool met, const std::string& why) { return met ? "met" : "not met: " + why; }

}  // namespace kelox::bench
