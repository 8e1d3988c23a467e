// The back end's statistics for an operator, in Prometheus's text format: counters
// and histograms that the servers add to as they work, and values read from the
// servers' own statistics each time the metrics are asked for.
//
//   Metrics::Global().Count("prizedraw_draws_total");
//   Metrics::Global().Observe("prizedraw_web_request_seconds", {{"endpoint", path}}, 0.004);
//   std::string text = Metrics::Global().Render();
//
// Every metric's kind and help text are listed once, in metrics.cpp; a name not
// listed there is a programming error, logged once and dropped.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::devserver::common {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// What a collector adds at each scrape: a value for a listed metric.
class MetricSink {
 public:
  virtual ~MetricSink() = default;
  virtual void Value(std::string_view name, const MetricLabels& labels, double value) = 0;
};

class Metrics {
 public:
  static Metrics& Global();

  // Adds `by` to a counter (created at 0 on first use).
  void Count(std::string_view name, const MetricLabels& labels = {}, double by = 1);
  // One observation of a histogram (seconds: buckets from 1 ms to 10 s).
  void Observe(std::string_view name, const MetricLabels& labels, double value);
  // A function that reports values read elsewhere (a gauge of connections open,
  // a server's own counters) at every Render; the id removes it again.
  using Collector = std::function<void(MetricSink&)>;
  size_t AddCollector(Collector collector);
  void RemoveCollector(size_t id);

  // Every metric in the text exposition format, version 0.0.4.
  std::string Render() const;

  // Forgets every value and collector (tests).
  void Reset();

  static const std::vector<double>& Buckets();

 private:
  struct Histogram {
    std::vector<uint64_t> counts;  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  using Key = std::pair<std::string, std::string>;  // name, rendered labels
  mutable std::mutex mutex_;
  std::map<Key, double> counters_;
  std::map<Key, Histogram> histograms_;
  std::map<size_t, Collector> collectors_;
  size_t next_collector_ = 1;
};

// "name{a="x",b="y"}" with the values escaped as the format asks.
std::string RenderLabels(const MetricLabels& labels);

}  // namespace pd::devserver::common
