// The figures a bench program reports to scripts/bench.sh: after its own output,
// one line per figure
//   TABLE|<figure>|<now>|<anchor>|<ratio>|<goal>|<met or distance>
// with the anchor measured in the same run, so that a noisy machine moves both.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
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

// A duration in seconds, in the unit that reads best ("850 ns", "2.40 µs", "46.6 ms").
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

// A figure over several runs: its median, with the lowest and highest run, so
// that a reader sees how much a loaded machine moved it.
struct Spread {
  double median = 0, low = 0, high = 0;
  size_t runs = 0;
  bool ok() const { return runs > 0 && median > 0; }
  // "759 ns (712–801 ns, 5 runs)"; `format` writes one value.
  template <class Format>
  std::string Text(Format format) const {
    if (runs < 2) return format(median);
    return format(median) + " (" + format(low) + "–" + format(high) + ", " + std::to_string(runs) +
           " runs)";
  }
  std::string Text() const { return Text(FormatNs); }
};

// The spread of `values` (any unit); an empty one when there are none.
inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  s.runs = n;
  return s;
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
  double MedianNs(const std::string& name) const { return SpreadNs(name).median; }
  // The same with the lowest and highest run (the repetitions asked for).
  Spread SpreadNs(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return {};
    return SpreadOf(it->second);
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

// Console output as usual, plus the real time per iteration of every benchmark
// (seconds), the median aggregate taking the place of the single runs (for runs
// with --benchmark_report_aggregates_only).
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
