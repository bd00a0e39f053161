// Figures of a benchmark's repeated measures: the median of a list of samples and its spread.
//
// Every benchmark repeats its measures in alternation (a round measures each kind once), so
// that a change of the machine's load falls on all kinds alike, and reports the median of the
// per-round figures with the lowest and highest of them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace halvex::bench {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  size_t count = 0;
};

inline Spread Summarize(std::vector<double> samples) {
  Spread s;
  s.count = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  s.low = samples.front();
  s.high = samples.back();
  return s;
}

// "1.23 (spread 1.10 to 1.40 over 5 rounds)".
inline std::string Describe(const Spread& s, const char* format = "%.2f") {
  char median[32], low[32], high[32];
  std::snprintf(median, sizeof(median), format, s.median);
  std::snprintf(low, sizeof(low), format, s.low);
  std::snprintf(high, sizeof(high), format, s.high);
  return std::string(median) + " (spread " + low + " to " + high + " over " +
         std::to_string(s.count) + " rounds)";
}

// "OK" or "MISSED" for a figure that must stay at most `limit` (or at least, with at_least).
inline const char* Verdict(double value, double limit, bool at_least = false) {
  return (at_least ? value >= limit : value <= limit) ? "OK" : "MISSED";
}

}  // namespace halvex::bench
