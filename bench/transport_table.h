// The figure lines that scripts/bench.sh gathers into one table, for the
// transport's bench programs:
//   TABLE|<figure>|<now>|<anchor>|<ratio>|<goal>|<met or distance>
// and a Google Benchmark reporter that keeps each benchmark's time (the median
// when repetitions are asked for) so that a program can print its ratios at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pd::bench {

inline void PrintTableLine(const std::string& figure, const std::string& now,
                           const std::string& anchor, const std::string& ratio,
                           const std::string& goal, const std::string& outcome) {
  std::printf("TABLE|%s|%s|%s|%s|%s|%s\n", figure.c_str(), now.c_str(), anchor.c_str(),
              ratio.c_str(), goal.c_str(), outcome.c_str());
  std::fflush(stdout);
}

// A duration in the unit that reads best ("850 ns", "2.4 µs", "46.6 ms").
inline std::string FormatSeconds(double s) {
  char buf[64];
  if (s < 1e-6) {
    std::snprintf(buf, sizeof buf, "%.0f ns", s * 1e9);
  } else if (s < 1e-3) {
    std::snprintf(buf, sizeof buf, "%.2f µs", s * 1e6);
  } else if (s < 1) {
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  }
  return buf;
}

// Console output as usual, plus the real time per iteration of every benchmark
// (seconds), the median aggregate taking the place of the single runs.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const double seconds = r.GetAdjustedRealTime() / TimeUnitScale(r.time_unit);
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") medians_[r.run_name.str()] = seconds;
      } else {
        singles_[r.run_name.str()].push_back(seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The benchmark's time per iteration in seconds; nullopt when it did not run.
  std::optional<double> Seconds(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto s = singles_.find(name);
    if (s == singles_.end() || s->second.empty()) return std::nullopt;
    return s->second.back();
  }

 private:
  static double TimeUnitScale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e9;
      case benchmark::kMicrosecond:
        return 1e6;
      case benchmark::kMillisecond:
        return 1e3;
      case benchmark::kSecond:
        return 1;
    }
    return 1e9;
  }
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> singles_;
};

}  // namespace pd::bench
