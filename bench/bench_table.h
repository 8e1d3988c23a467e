// The figures a bench program reports to scripts/bench.sh: after its own output,
// one line per figure
//   TABLE|<figure>|<now>|<anchor>|<ratio>|<goal>|<met or distance>
// with the anchor measured in the same run, so that a noisy machine moves both.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pd::bench {

// "49 ns", "2.9 µs", "31.4 ms": three significant figures at most.
inline std::string FormatNs(double ns) {
  char buf[64];
  const char* unit = "ns";
  double v = ns;
  if (ns >= 1e6) {
    v = ns / 1e6;
    unit = "ms";
  } else if (ns >= 1e3) {
    v = ns / 1e3;
    unit = "µs";
  }
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit);
  return buf;
}

inline std::string FormatRatio(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, r >= 10 ? "%.1f×" : r >= 0.1 ? "%.2f×" : "%.4f×", r);
  return buf;
}

inline void PrintTableLine(const std::string& figure, const std::string& now,
                           const std::string& anchor, const std::string& ratio,
                           const std::string& goal, const std::string& verdict) {
  std::printf("TABLE|%s|%s|%s|%s|%s|%s\n", figure.c_str(), now.c_str(), anchor.c_str(),
              ratio.c_str(), goal.c_str(), verdict.c_str());
  std::fflush(stdout);
}

// "met", or how far the figure is from its upper bound ("2.1× over").
inline std::string VerdictAtMost(double value, double bound) {
  if (value <= bound) return "met";
  return FormatRatio(value / bound) + " over";
}

// "met", or how far the figure is from its lower bound ("2.1× under").
inline std::string VerdictAtLeast(double value, double bound) {
  if (value >= bound) return "met";
  return FormatRatio(bound / std::max(value, 1e-9)) + " under";
}

// Prints Google Benchmark's usual console output and keeps every run's real
// time per iteration, so that the program can compute its figures afterwards.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      times_[name].push_back(r.GetAdjustedRealTime() * ToNs(r.time_unit));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median real time per iteration of the benchmark `name` (as registered, with
  // its arguments: "BM_Idle/300"), in nanoseconds; 0 when it did not run.
  double MedianNs(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

 private:
  static double ToNs(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks with `reporter`; false when the command line
// was not understood (the usage has been printed).
inline bool RunBenchmarks(int argc, char** argv, RecordingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace pd::bench
