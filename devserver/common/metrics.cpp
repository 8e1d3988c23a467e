#include "devserver/common/metrics.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace pd::devserver::common {
namespace {

enum class Kind { kCounter, kGauge, kHistogram };

struct Description {
  const char* name;
  Kind kind;
  const char* help;
};

// Every metric the back end reports.
constexpr Description kMetrics[] = {
    {"prizedraw_build_info", Kind::kGauge, "The program's version, as a label; always 1."},
    {"prizedraw_ready", Kind::kGauge,
     "1 while the store and the fan-out answer and no drain runs."},
    {"prizedraw_web_requests_total", Kind::kCounter,
     "Web requests answered, by endpoint and HTTP status."},
    {"prizedraw_web_request_seconds", Kind::kHistogram,
     "Time from a web request's dispatch to its reply, by endpoint."},
    {"prizedraw_web_connections_total", Kind::kCounter, "Web connections accepted."},
    {"prizedraw_web_connections_refused_total", Kind::kCounter,
     "Web connections closed at once by the connection bound."},
    {"prizedraw_web_deadlines_total", Kind::kCounter,
     "Web connections cut off by a deadline (handshake, request, write)."},
    {"prizedraw_web_too_large_total", Kind::kCounter, "Web requests refused for their size."},
    {"prizedraw_web_busy_total", Kind::kCounter,
     "Web requests answered 503 with every worker busy."},
    {"prizedraw_game_connections", Kind::kGauge, "Game connections open."},
    {"prizedraw_game_players", Kind::kGauge, "Game connections bound to a player."},
    {"prizedraw_game_connections_total", Kind::kCounter, "Game connections accepted."},
    {"prizedraw_game_connections_refused_total", Kind::kCounter,
     "Game connections closed at once by a connection bound."},
    {"prizedraw_game_slow_readers_total", Kind::kCounter,
     "Game connections closed because their client stopped reading."},
    {"prizedraw_game_stray_datagrams_total", Kind::kCounter,
     "Set-up datagrams that matched no connection."},
    {"prizedraw_chat_deliveries_total", Kind::kCounter,
     "Chat messages handed to game connections (one per recipient)."},
    {"prizedraw_chat_messages_total", Kind::kCounter, "Chat messages posted through this process."},
    {"prizedraw_draws_total", Kind::kCounter, "Periods drawn by this process."},
    {"prizedraw_throttled_total", Kind::kCounter, "Attempts refused by a limit, by limit."},
    {"prizedraw_store_errors_total", Kind::kCounter,
     "Requests and messages that failed in the store."},
    {"prizedraw_redis_published_total", Kind::kCounter, "Chat changes published to Redis."},
    {"prizedraw_redis_received_total", Kind::kCounter, "Chat changes received from Redis."},
    {"prizedraw_redis_errors_total", Kind::kCounter,
     "Chat changes that could not be published and reached this process's players only."},
    {"prizedraw_redis_resubscribed_total", Kind::kCounter,
     "Times the Redis subscription was lost and made again."},
};

const Description* Find(std::string_view name) {
  for (const auto& d : kMetrics) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

bool Known(std::string_view name) {
  if (Find(name)) return true;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.emplace(name).second) spdlog::error("metrics: '{}' is not a listed metric", name);
  return false;
}

std::string Number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{:.0f}", v);
  return fmt::format("{}", v);
}

// Adds `extra` to labels already rendered ("{a="x"}" or "").
std::string WithLabel(const std::string& rendered, const std::string& extra) {
  if (rendered.empty()) return "{" + extra + "}";
  return rendered.substr(0, rendered.size() - 1) + "," + extra + "}";
}

class CollectingSink final : public MetricSink {
 public:
  explicit CollectingSink(std::map<std::pair<std::string, std::string>, double>* out) : out_(out) {}
  void Value(std::string_view name, const MetricLabels& labels, double value) override {
    if (!Known(name)) return;
    (*out_)[{std::string(name), RenderLabels(labels)}] = value;
  }

 private:
  std::map<std::pair<std::string, std::string>, double>* out_;
};

}  // namespace

std::string RenderLabels(const MetricLabels& labels) {
  if (labels.empty()) return "";
  std::string out = "{";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ",";
    out += labels[i].first + "=\"";
    for (char c : labels[i].second) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '"') {
        out += "\\\"";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += "\"";
  }
  return out + "}";
}

Metrics& Metrics::Global() {
  static Metrics metrics;
  return metrics;
}

const std::vector<double>& Metrics::Buckets() {
  static const std::vector<double> buckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                              0.25,  0.5,    1,     2.5,  5,     10};
  return buckets;
}

void Metrics::Count(std::string_view name, const MetricLabels& labels, double by) {
  if (!Known(name)) return;
  Key key{std::string(name), RenderLabels(labels)};
  std::lock_guard lock(mutex_);
  counters_[key] += by;
}

void Metrics::Observe(std::string_view name, const MetricLabels& labels, double value) {
  if (!Known(name)) return;
  Key key{std::string(name), RenderLabels(labels)};
  const auto& buckets = Buckets();
  const size_t bucket = static_cast<size_t>(
      std::lower_bound(buckets.begin(), buckets.end(), value) - buckets.begin());
  std::lock_guard lock(mutex_);
  Histogram& h = histograms_[key];
  if (h.counts.empty()) h.counts.assign(buckets.size() + 1, 0);
  ++h.counts[bucket];
  ++h.count;
  h.sum += value;
}

size_t Metrics::AddCollector(Collector collector) {
  std::lock_guard lock(mutex_);
  const size_t id = next_collector_++;
  collectors_[id] = std::move(collector);
  return id;
}

void Metrics::RemoveCollector(size_t id) {
  std::lock_guard lock(mutex_);
  collectors_.erase(id);
}

void Metrics::Reset() {
  std::lock_guard lock(mutex_);
  counters_.clear();
  histograms_.clear();
  collectors_.clear();
}

std::string Metrics::Render() const {
  std::map<Key, double> values;
  std::map<Key, Histogram> histograms;
  std::vector<Collector> collectors;
  {
    std::lock_guard lock(mutex_);
    values = counters_;
    histograms = histograms_;
    for (const auto& [id, c] : collectors_) collectors.push_back(c);
  }
  // Collectors run outside the lock: they may read servers that count here.
  CollectingSink sink(&values);
  for (const auto& c : collectors) c(sink);
  values[{"prizedraw_build_info", RenderLabels({{"version", PRIZEDRAW_VERSION}})}] = 1;

  std::string out;
  for (const auto& d : kMetrics) {
    std::string lines;
    if (d.kind == Kind::kHistogram) {
      for (const auto& [key, h] : histograms) {
        if (key.first != d.name) continue;
        uint64_t cumulative = 0;
        const auto& buckets = Buckets();
        for (size_t i = 0; i < buckets.size(); ++i) {
          cumulative += h.counts[i];
          lines +=
              fmt::format("{}_bucket{} {}\n", d.name,
                          WithLabel(key.second, "le=\"" + Number(buckets[i]) + "\""), cumulative);
        }
        lines +=
            fmt::format("{}_bucket{} {}\n", d.name, WithLabel(key.second, "le=\"+Inf\""), h.count);
        lines += fmt::format("{}_sum{} {}\n", d.name, key.second, Number(h.sum));
        lines += fmt::format("{}_count{} {}\n", d.name, key.second, h.count);
      }
    } else {
      for (const auto& [key, v] : values) {
        if (key.first == d.name) lines += fmt::format("{}{} {}\n", d.name, key.second, Number(v));
      }
    }
    // A counter nobody added to yet still shows, at 0, so that a rate can be
    // taken from the first scrape.
    if (lines.empty() && d.kind == Kind::kCounter) lines = fmt::format("{} 0\n", d.name);
    if (lines.empty()) continue;
    const char* type = d.kind == Kind::kCounter ? "counter"
                       : d.kind == Kind::kGauge ? "gauge"
                                                : "histogram";
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", d.name, d.help, d.name, type);
    out += lines;
  }
  return out;
}

}  // namespace pd::devserver::common
