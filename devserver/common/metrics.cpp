/*
 * Keeps counters and histograms in maps keyed by name and rendered labels, and writes them,
 * together with what collectors report, as Prometheus text. A name must be in one fixed table
 * before anything is stored under it, and Render walks the same table, so the table also sets the
 * order of the output. One mutex guards the maps, while a histogram's cells are relaxed atomics
 * that a kept reference adds to without it. Separately, a thread-local value carries a chat
 * message's arrival to code further down the same call chain.
 */
#include "devserver/common/metrics.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace pd::devserver::common {
namespace {

// Render branches on this: a histogram's lines come from the snapshots, the other two kinds share
// the map of values, and only a counter without values is given a line at 0.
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
    {"prizedraw_game_message_seconds", Kind::kHistogram,
     "Time to handle one game-link message, by its kind (\"other\": a kind the link does "
     "not know)."},
    {"prizedraw_chat_delivery_seconds", Kind::kHistogram,
     "Time from a chat message's arrival to its frame being queued on every recipient's "
     "connection, once per hand-out, by where it arrived (game, web, fanout: received from "
     "Redis)."},
    {"prizedraw_store_seconds", Kind::kHistogram, "Time of one store transaction, by operation."},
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

// The pointer leads into a static table, so it stays valid for the life of the program.
const Description* Find(std::string_view name) {
  for (const auto& d : kMetrics) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// A listed name returns before the mutex is reached. For an unlisted one, emplace tells whether
// the name is new to the set, which keeps a repeated mistake to one log line.
bool Known(std::string_view name) {
  if (Find(name)) return true;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.emplace(name).second) spdlog::error("metrics: '{}' is not a listed metric", name);
  return false;
}

// Whole values below 1e15 print without a fraction or an exponent, 3.0 as 3; others take fmt's
// shortest exact form, such as 0.0025. Infinities and NaN are handled first because the text
// format has its own spelling for them.
std::string Number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{:.0f}", v);
  return fmt::format("{}", v);
}

// Adds `extra` to labels already rendered ("{a="x"}" or "").
std::string WithLabel(const std::string& rendered, const std::string& extra) {
  if (rendered.empty()) return "{" + extra + "}";
  // The closing brace is cut off and written again after the new label: {a="x"} with le="1"
  // becomes {a="x",le="1"}.
  return rendered.substr(0, rendered.size() - 1) + "," + extra + "}";
}

// Writes into a map it does not own, which must outlive it. A value replaces an earlier one of the
// same name and labels, a copied counter included, and is not added to it.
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

// The result is half of a map key, and labels keep the caller's order, so the same pairs in
// another order make a separate series. Backslashes, quotes and newlines in a value are escaped
// because they would otherwise end or break the quoted text; label names are written as given.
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

namespace {

// The bounds in nanoseconds, for a comparison of integers on the hot path.
constexpr std::array<uint64_t, LatencyHistogram::kBuckets> kBoundsNs = {
    10'000,      25'000,       50'000,       100'000,      250'000,      500'000,     1'000'000,
    2'500'000,   5'000'000,    10'000'000,   25'000'000,   50'000'000,   100'000'000, 250'000'000,
    500'000'000, 1000'000'000, 2500'000'000, 5000'000'000, 10000'000'000};

}  // namespace

// Derived from kBoundsNs so that the integer and the floating-point search share their bounds:
// 10'000 ns becomes 0.00001 s, and the last bound becomes 10 s.
const std::vector<double>& Metrics::Buckets() {
  static const std::vector<double> buckets = [] {
    std::vector<double> seconds;
    for (uint64_t ns : kBoundsNs) seconds.push_back(static_cast<double>(ns) / 1e9);
    return seconds;
  }();
  return buckets;
}

namespace {

// Finds the first bound not below ns, so bounds are inclusive, as the le label means: 10'000 gives
// 0, 10'001 gives 1, and a time above the last bound gives 19, the extra cell of counts_.
size_t BucketOf(uint64_t ns) {
  return static_cast<size_t>(std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) -
                             kBoundsNs.begin());
}

// One value per thread, so messages handled at the same time do not mix. Work passed to another
// thread does not see it and needs a scope of its own there.
thread_local std::optional<ChatArrivalScope::Arrival> current_arrival;

}  // namespace

// Relaxed order is enough because no other data is published through these cells. The two adds are
// not one step: a reader between them can see the observation counted before its time is in the
// sum.
void LatencyHistogram::Add(size_t bucket, uint64_t nanoseconds) {
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(nanoseconds, std::memory_order_relaxed);
}

// An observation of 0.004 adds 4'000'000 ns to the sum and 1 to bucket 8, whose bound is 0.005 s.
void LatencyHistogram::Observe(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN and a clock step back count as no time
  const double ns = seconds * 1e9;
  // Capped before rounding, since llround has no defined result for a value outside its signed
  // 64-bit range; infinity takes the cap too.
  const uint64_t whole =
      ns >= 9e18 ? uint64_t{9'000'000'000'000'000'000u} : static_cast<uint64_t>(std::llround(ns));
  // The bucket from the seconds themselves, so that a value on a bound falls in it.
  const auto& b = Metrics::Buckets();
  Add(static_cast<size_t>(std::lower_bound(b.begin(), b.end(), seconds) - b.begin()), whole);
}

void LatencyHistogram::Observe(std::chrono::steady_clock::duration took) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  // Clamped while still signed: a negative duration cast to uint64_t would turn into a huge one.
  const uint64_t whole = ns > 0 ? static_cast<uint64_t>(ns) : 0;
  Add(BucketOf(whole), whole);
}

// Cells are loaded one at a time while other threads may be adding, so the sum can be slightly
// ahead of or behind the counts.
LatencyHistogram::Snapshot LatencyHistogram::Read() const {
  Snapshot s;
  for (size_t i = 0; i < counts_.size(); ++i) {
    s.counts[i] = counts_[i].load(std::memory_order_relaxed);
    s.count += s.counts[i];
  }
  s.sum = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

// Leaves exact zeros only when no thread is adding meanwhile, as the cells are reset one by one.
void LatencyHistogram::Clear() {
  for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
  sum_ns_.store(0, std::memory_order_relaxed);
}

// Saves the enclosing scope's arrival before replacing it, and the destructor puts it back. Scopes
// must therefore end in reverse order on the thread that opened them, as local variables do.
ChatArrivalScope::ChatArrivalScope(ChatArrival from, std::chrono::steady_clock::time_point at)
    : outer_(current_arrival) {
  current_arrival = Arrival{from, at};
}

ChatArrivalScope::~ChatArrivalScope() {
  current_arrival = outer_;
}

std::optional<ChatArrivalScope::Arrival> ChatArrivalScope::Current() {
  return current_arrival;
}

void Metrics::Count(std::string_view name, const MetricLabels& labels, double by) {
  if (!Known(name)) return;
  // The key is built before locking, so only the map lookup and the addition run under the mutex.
  Key key{std::string(name), RenderLabels(labels)};
  std::lock_guard lock(mutex_);
  counters_[key] += by;
}

void Metrics::Observe(std::string_view name, const MetricLabels& labels, double value) {
  // The mutex is held for the lookup only; the observation itself is made after Histogram has
  // released it.
  Histogram(name, labels).Observe(value);
}

LatencyHistogram& Metrics::Histogram(std::string_view name, const MetricLabels& labels) {
  const Description* d = Known(name) ? Find(name) : nullptr;
  if (!d || d->kind != Kind::kHistogram) {
    // Known has already logged an unlisted name, so this reports only a listed name of another
    // kind.
    if (d) spdlog::error("metrics: '{}' is no histogram", name);
    // Shared by every rejected name, so callers get a usable reference and need no null check.
    static LatencyHistogram unlisted;  // observed, never shown
    return unlisted;
  }
  Key key{std::string(name), RenderLabels(labels)};
  std::lock_guard lock(mutex_);
  auto& slot = histograms_[key];
  // A new key starts with a null pointer. Filling it under the lock gives two threads that ask at
  // once the same histogram.
  if (!slot) slot = std::make_unique<LatencyHistogram>();
  return *slot;
}

size_t Metrics::AddCollector(Collector collector) {
  std::lock_guard lock(mutex_);
  // Ids are not reused, not even after Reset, so an old id cannot remove a newer collector.
  const size_t id = next_collector_++;
  collectors_[id] = std::move(collector);
  return id;
}

// An unknown id does nothing. A Render that has already copied the collector may still call it
// after this returns, so what it reads must outlive such a scrape.
void Metrics::RemoveCollector(size_t id) {
  std::lock_guard lock(mutex_);
  collectors_.erase(id);
}

void Metrics::Reset() {
  std::lock_guard lock(mutex_);
  counters_.clear();
  // Emptied in place and not erased, because references handed out by Histogram point at these
  // objects.
  for (auto& [key, h] : histograms_) h->Clear();
  collectors_.clear();
}

std::string Metrics::Render() const {
  std::map<Key, double> values;
  std::map<Key, LatencyHistogram::Snapshot> histograms;
  std::vector<Collector> collectors;
  {
    std::lock_guard lock(mutex_);
    values = counters_;
    for (const auto& [key, h] : histograms_) {
      LatencyHistogram::Snapshot s = h->Read();
      if (s.count > 0) histograms.emplace(key, s);
    }
    // Copied in id order, so when two collectors report the same name and labels, the later added
    // one wins.
    for (const auto& [id, c] : collectors_) collectors.push_back(c);
  }
  // Collectors run outside the lock: they may read servers that count here.
  CollectingSink sink(&values);
  for (const auto& c : collectors) c(sink);
  // Set after the collectors have run, so this value stands whatever they report.
  values[{"prizedraw_build_info", RenderLabels({{"version", PRIZEDRAW_VERSION}})}] = 1;

  std::string out;
  for (const auto& d : kMetrics) {
    std::string lines;
    if (d.kind == Kind::kHistogram) {
      for (const auto& [key, h] : histograms) {
        if (key.first != d.name) continue;
        // Prometheus buckets are cumulative: cells of 2, 0 and 1 are written as 2, 2 and 3.
        // Observations above the last bound show only in the +Inf line, which takes the full
        // count.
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
    // A gauge nobody reported or a histogram without observations leaves out its HELP and TYPE
    // lines as well.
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
