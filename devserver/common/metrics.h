// The back end's statistics for an operator, in Prometheus's text format: counters
// and histograms that the servers add to as they work, and values read from the
// servers' own statistics each time the metrics are asked for.
//
//   Metrics::Global().Count("prizedraw_draws_total");
//   Metrics::Global().Observe("prizedraw_web_request_seconds", {{"endpoint", path}}, 0.004);
//   std::string text = Metrics::Global().Render();
//
// On a hot path a histogram is looked up once and kept: its observations are a
// few relaxed atomic adds, with no lock.
//
//   LatencyHistogram& h = Metrics::Global().Histogram("prizedraw_game_message_seconds",
//                                                     {{"message", "SEND_CHAT"}});
//   h.Observe(std::chrono::steady_clock::now() - start);
//
// Every metric's kind and help text are listed once, in metrics.cpp; a name not
// listed there is a programming error, logged once and dropped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Seconds in fixed buckets (Metrics::Buckets(), from 10 µs to 10 s, and one above
// them), added to by any thread without a lock. A reader sees each bucket whole;
// the count is the sum of the buckets, so that a scrape's +Inf bucket and its
// count always agree.
class LatencyHistogram {
 public:
  static constexpr size_t kBuckets = 19;  // the bounds; counts_ has one more

  void Observe(double seconds);
  void Observe(std::chrono::steady_clock::duration took);

  struct Snapshot {
    std::array<uint64_t, kBuckets + 1> counts{};  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;  // seconds
  };
  Snapshot Read() const;
  void Clear();

 private:
  void Add(size_t bucket, uint64_t nanoseconds);

  std::array<std::atomic<uint64_t>, kBuckets + 1> counts_{};
  std::atomic<uint64_t> sum_ns_{0};
};

// Where the chat message now being handled on this thread came in, and when:
// a chat hand-out measures its time from there (prizedraw_chat_delivery_seconds).
// Set for the length of a scope; scopes nest, the innermost counts.
enum class ChatArrival { kGame, kWeb, kFanout };
class ChatArrivalScope {
 public:
  ChatArrivalScope(ChatArrival from, std::chrono::steady_clock::time_point at);
  ~ChatArrivalScope();
  ChatArrivalScope(const ChatArrivalScope&) = delete;
  ChatArrivalScope& operator=(const ChatArrivalScope&) = delete;

  struct Arrival {
    ChatArrival from;
    std::chrono::steady_clock::time_point at;
  };
  // The innermost scope's, or nullopt outside every scope.
  static std::optional<Arrival> Current();

 private:
  std::optional<Arrival> outer_;
};

class Metrics {
 public:
  static Metrics& Global();

  // Adds `by` to a counter (created at 0 on first use).
  void Count(std::string_view name, const MetricLabels& labels = {}, double by = 1);
  // One observation of a histogram (seconds; Buckets(), from 10 µs to 10 s).
  void Observe(std::string_view name, const MetricLabels& labels, double value);
  // The histogram of that name and labels, made on first use and kept for the
  // Metrics' life (Reset empties it but keeps it, so a kept reference stays
  // valid). A name that is no listed histogram gets one that is never shown.
  LatencyHistogram& Histogram(std::string_view name, const MetricLabels& labels);
  // A function that reports values read elsewhere (a gauge of connections open,
  // a server's own counters) at every Render; the id removes it again.
  using Collector = std::function<void(MetricSink&)>;
  size_t AddCollector(Collector collector);
  void RemoveCollector(size_t id);

  // Every metric in the text exposition format, version 0.0.4.
  std::string Render() const;

  // Forgets every value and collector (tests); a histogram without
  // observations is not shown.
  void Reset();

  static const std::vector<double>& Buckets();

 private:
  using Key = std::pair<std::string, std::string>;  // name, rendered labels
  mutable std::mutex mutex_;
  std::map<Key, double> counters_;
  std::map<Key, std::unique_ptr<LatencyHistogram>> histograms_;
  std::map<size_t, Collector> collectors_;
  size_t next_collector_ = 1;
};

// "name{a="x",b="y"}" with the values escaped as the format asks.
std::string RenderLabels(const MetricLabels& labels);

}  // namespace pd::devserver::common
