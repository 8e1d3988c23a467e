// The production web transport over libcurl's multi interface, driven by a
// transport thread that waits in curl_multi_poll and is woken by
// curl_multi_wakeup when the main thread posts or cancels. Each protocol step
// (connect, TLS, request, reply) therefore goes on as soon as the network
// allows, not once per frame. Finished posts wait in a queue that Pump, on the
// main thread, empties in the order they finished: the callbacks (and so the
// tasks awaiting them) still run on the main thread, in the loop.
//
// Every transfer shares the one multi handle, so its connection cache keeps the
// connection to the web service alive between posts; KeepWarm opens it ahead
// of the first post and keeps it open while asked to.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/result.h"
#include "platform/arrivals.h"
#include "platform/web_client.h"

namespace pd::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the thread looks at its stall bounds and the warm connection when
// nothing else wakes it.
constexpr auto kHousekeeping = std::chrono::milliseconds(250);
// A warm connection is kept for this long after KeepWarm(on) at most: a title
// screen left open all day does not ask the server every few seconds for ever.
constexpr auto kKeepWarmFor = std::chrono::minutes(5);
// When the server does not say how long it keeps an idle connection.
constexpr auto kDefaultIdleKeep = std::chrono::seconds(4);

bool CurlReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// The URL without its query, for log lines (a query could carry something private).
std::string ForLog(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

// "https://host:port" of a URL, or "" when it has no scheme.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// The idle time a reply's "Keep-Alive: timeout=N" header announces.
std::optional<std::chrono::seconds> KeepAliveTimeout(std::string_view header) {
  constexpr std::string_view kName = "keep-alive:";
  if (header.size() < kName.size()) return std::nullopt;
  for (size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kName[i]) return std::nullopt;
  }
  const size_t at = header.find("timeout=");
  if (at == std::string_view::npos) return std::nullopt;
  int seconds = 0;
  const char* begin = header.data() + at + 8;
  auto [end, ec] = std::from_chars(begin, header.data() + header.size(), seconds);
  if (ec != std::errc() || end == begin || seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

struct Transfer {
  uint64_t id = 0;  // 0: the warm-up request, which nobody awaits
  CURL* easy = nullptr;
  std::string url;
  std::string body;
  size_t max_body = 0;
  bool too_large = false;
  bool added = false;  // to the multi handle
  // Progress, for the stall rule: any byte sent or received moves it on.
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  SteadyClock::time_point last_progress = SteadyClock::now();
  SteadyClock::time_point started = SteadyClock::now();  // added to the multi handle
  std::optional<std::chrono::seconds> idle_keep;         // from the reply's Keep-Alive header
  char error[CURL_ERROR_SIZE] = {};
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_progress = SteadyClock::now();
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_progress = SteadyClock::now();
  if (auto keep = KeepAliveTimeout(std::string_view(data, n))) t->idle_keep = keep;
  return n;
}

int OnProgress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
               curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_progress = SteadyClock::now();
  }
  return 0;
}

class CurlTransport final : public WebTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
    if (CurlReady()) multi_ = curl_multi_init();
    if (!multi_) {
      spdlog::error("web client: libcurl could not start; every post will fail");
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~CurlTransport() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    // The thread has gone: what it held and what it never took are released here.
    for (auto& [id, t] : running_) Release(*t);
    for (auto& t : to_add_) Release(*t);
    if (warm_) Release(*warm_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  uint64_t Post(WebRequest request, Callback done) override {
    const uint64_t id = ++next_id_;
    callbacks_[id] = std::move(done);
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->url = std::move(request.url);
    t->max_body = options_.max_reply_bytes;
    if (auto started = SetUp(*t, wire::EncodeForm(request.form), false); !started) {
      // Reported at the next Pump, like any other outcome, never inside Post.
      spdlog::warn("web post to {} not started: {}", ForLog(t->url), started.error().message);
      Release(*t);
      not_started_.push_back({id, ConnectionError(started.error().message)});
      return id;
    }
    {
      std::lock_guard lock(mutex_);
      to_add_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
    return id;
  }

  void Cancel(uint64_t id) override {
    // Without its callback a post is never called back, whether its transfer is
    // still running or has finished and waits for Pump.
    if (callbacks_.erase(id) == 0) return;
    std::erase_if(not_started_, [id](const Finished& f) { return f.id == id; });
    if (!multi_) return;
    {
      std::lock_guard lock(mutex_);
      to_cancel_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

  void Pump() override {
    if (pumping_) return;  // a callback pumping again would reorder outcomes
    // Nearly every loop iteration finds nothing finished: no lock then.
    if (not_started_.empty() && !any_finished_.load(std::memory_order_acquire)) return;
    std::vector<Finished> finished = std::move(not_started_);
    not_started_.clear();
    {
      std::lock_guard lock(mutex_);
      finished.insert(finished.end(), std::make_move_iterator(finished_.begin()),
                      std::make_move_iterator(finished_.end()));
      finished_.clear();
      any_finished_.store(false, std::memory_order_relaxed);
    }
    // Callbacks run last and one at a time: one may post or cancel again, and a
    // post it cancels is skipped below.
    pumping_ = true;
    for (auto& f : finished) {
      auto it = callbacks_.find(f.id);
      if (it == callbacks_.end()) continue;
      Callback done = std::move(it->second);
      callbacks_.erase(it);
      if (done) done(std::move(f.result));
    }
    pumping_ = false;
  }

  size_t in_flight() const override { return callbacks_.size(); }

  void KeepWarm(const std::string& url, bool on) override {
    if (!multi_) return;
    {
      std::lock_guard lock(mutex_);
      warm_origin_ = on ? OriginOf(url) : "";
      warm_until_ = SteadyClock::now() + kKeepWarmFor;
      next_warm_ = SteadyClock::now();
    }
    curl_multi_wakeup(multi_);
  }

 private:
  struct Finished {
    uint64_t id;
    WebResult result;
  };

  static WebResult ConnectionError(std::string why, WebProblem problem = WebProblem::kUnreachable) {
    WebResult r;
    r.connection_error = true;
    r.error = std::move(why);
    r.problem = problem;
    return r;
  }

  // ---- Main thread -----------------------------------------------------------

  // Sets up an easy handle (on any thread; only the transport thread adds it).
  Result<void> SetUp(Transfer& t, const std::string& form_body, bool head_only) {
    if (!multi_) return Fail("libcurl is not available");
    t.easy = curl_easy_init();
    if (!t.easy) return Fail("curl_easy_init failed");
    CURL* e = t.easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    // The web service is reached over HTTPS only: a plain http address would send
    // the player's password in clear, so it fails like an unreachable server.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    if (head_only) {
      ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
      ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(form_body.size())) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form_body.c_str()) == CURLE_OK;
    }
    // Certificate and host name checks are always on; a local back end is trusted
    // through its CA file, never by turning them off.
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!options_.ca_file.empty()) {
      ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK;
    }
    // No time limit of libcurl's own: the stall rule below is the only bound, on
    // the connect as on every later step. (libcurl's own connect limit of 300 s
    // would come after it.)
    // No signals: the resolver's time-outs must not raise SIGALRM in the app.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(&t)) == CURLE_OK;
    if (!ok) return Fail("cannot set up the request (bad URL or option)");
    return Ok();
  }

  // ---- Transport thread ----------------------------------------------------------

  void Run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> add;
      std::vector<uint64_t> cancel;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        add.swap(to_add_);
        cancel.swap(to_cancel_);
      }
      for (auto& t : add) Add(std::move(t));
      for (uint64_t id : cancel) {
        auto it = running_.find(id);
        if (it == running_.end()) continue;  // finished already: Pump skips it
        Release(*it->second);
        running_.erase(it);
      }
      int still_running = 0;
      if (CURLMcode mc = curl_multi_perform(multi_, &still_running); mc != CURLM_OK) {
        spdlog::warn("web client: curl_multi_perform: {}", curl_multi_strerror(mc));
      }
      CollectFinished();
      EndStalled();
      KeepConnectionWarm();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kHousekeeping.count()), nullptr);
    }
  }

  void Add(std::unique_ptr<Transfer> t) {
    t->last_progress = SteadyClock::now();
    t->started = t->last_progress;
    if (CURLMcode mc = curl_multi_add_handle(multi_, t->easy); mc != CURLM_OK) {
      Finish(*t, ConnectionError(curl_multi_strerror(mc)));
      Release(*t);
      return;
    }
    t->added = true;
    const uint64_t id = t->id;
    running_[id] = std::move(t);
  }

  void CollectFinished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      auto* t = reinterpret_cast<Transfer*>(priv);
      const CURLcode code = msg->data.result;
      if (warm_ && t == warm_.get()) {
        WarmFinished(code);
        continue;
      }
      auto it = running_.find(t->id);
      if (it == running_.end()) continue;
      NoteIdleKeep(*t);
      Finish(*t, Outcome(*t, code));
      Release(*t);
      running_.erase(it);
    }
  }

  // The stall rule: a transfer that moved no byte either way for the bound ends
  // as a connection error, so the caller's retry by name follows; one that keeps
  // moving, however slowly, is waited for up to the overall deadline.
  void EndStalled() {
    const auto bound = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(options_.stall_s));
    const auto deadline = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(options_.deadline_s));
    const auto now = SteadyClock::now();
    for (auto it = running_.begin(); it != running_.end();) {
      Transfer& t = *it->second;
      std::string why;
      if (now - t.started >= deadline) {
        why = fmt::format("no whole reply within {} s", options_.deadline_s);
      } else if (now - t.last_progress >= bound) {
        why = fmt::format("no progress for {} s", options_.stall_s);
      } else {
        ++it;
        continue;
      }
      spdlog::warn("web post to {}: {}; ended as a connection error", ForLog(t.url), why);
      Finish(t, ConnectionError(why, WebProblem::kTimedOut));
      Release(t);
      it = running_.erase(it);
    }
    if (warm_ && now - warm_->last_progress >= bound) {
      Release(*warm_);
      warm_.reset();
    }
  }

  // While the main thread wants it, a HEAD request to the origin's root now and
  // then, just before the server would drop the idle connection: the next post
  // then finds the connection open. Posts keep it open too.
  void KeepConnectionWarm() {
    std::string origin;
    {
      std::lock_guard lock(mutex_);
      if (warm_origin_.empty() || SteadyClock::now() > warm_until_ ||
          SteadyClock::now() < next_warm_)
        return;
      origin = warm_origin_;
    }
    if (warm_ || !running_.empty()) return;  // a request is on its way: it keeps the connection
    warm_ = std::make_unique<Transfer>();
    warm_->url = origin + "/";
    warm_->max_body = 0;
    if (!SetUp(*warm_, "", true) || curl_multi_add_handle(multi_, warm_->easy) != CURLM_OK) {
      Release(*warm_);
      warm_.reset();
      std::lock_guard lock(mutex_);
      next_warm_ = SteadyClock::now() + kDefaultIdleKeep;
      return;
    }
    warm_->added = true;
    warm_->last_progress = SteadyClock::now();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
  }

  void WarmFinished(CURLcode code) {
    if (code != CURLE_OK)
      spdlog::debug("web client: keeping the connection warm: {}", curl_easy_strerror(code));
    NoteIdleKeep(*warm_);
    Release(*warm_);
    warm_.reset();
  }

  // After a reply, the connection is idle: it is warmed again a second before the
  // server would close it (or after a few seconds when the server does not say).
  void NoteIdleKeep(const Transfer& t) {
    if (t.idle_keep) idle_keep_ = *t.idle_keep;
    const auto margin = std::chrono::seconds(1);
    const auto keep = idle_keep_ > margin ? idle_keep_ - margin : std::chrono::seconds(1);
    std::lock_guard lock(mutex_);
    next_warm_ = SteadyClock::now() + keep;
  }

  void Finish(const Transfer& t, WebResult result) {
    if (t.id == 0) return;
    {
      std::lock_guard lock(mutex_);
      finished_.push_back({t.id, std::move(result)});
      any_finished_.store(true, std::memory_order_release);
    }
    ArrivalDoorbell().Ring();
  }

  WebResult Outcome(Transfer& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const std::string text =
        t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
    if (t.too_large) {
      spdlog::warn("web post to {}: reply over {} bytes dropped", ForLog(t.url),
                   options_.max_reply_bytes);
      return ConnectionError("reply larger than the limit; dropped");
    }
    if (code != CURLE_OK) {
      // No HTTP reply at all (refused, unreachable, untrusted certificate, reset),
      // or one that broke off after its status line: a truncated body is no reply.
      spdlog::warn("web post to {}: connection error (curl {}, status {}): {}", ForLog(t.url),
                   static_cast<int>(code), status, text);
      // A certificate that cannot be verified is refused again however often the
      // post is repeated: the caller says so instead of retrying.
      const bool untrusted =
          code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE;
      return ConnectionError(text, untrusted ? WebProblem::kUntrusted : WebProblem::kUnreachable);
    }
    WebResult r;
    r.status = status;
    r.body = std::move(t.body);
    return r;
  }

  void Release(Transfer& t) {
    if (!t.easy) return;
    if (t.added) curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    t.added = false;
  }

  const CurlTransportOptions options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;

  // Main thread only.
  std::map<uint64_t, Callback> callbacks_;
  std::vector<Finished> not_started_;
  bool pumping_ = false;
  uint64_t next_id_ = 0;

  // Shared between the main thread and the transport thread.
  std::mutex mutex_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Transfer>> to_add_;
  std::vector<uint64_t> to_cancel_;
  std::vector<Finished> finished_;
  std::atomic<bool> any_finished_{false};  // finished_ has outcomes (written under mutex_)
  std::string warm_origin_;                // empty: no connection is kept warm
  SteadyClock::time_point warm_until_{};
  SteadyClock::time_point next_warm_{};

  // Transport thread only.
  std::map<uint64_t, std::unique_ptr<Transfer>> running_;
  std::unique_ptr<Transfer> warm_;
  std::chrono::seconds idle_keep_ = kDefaultIdleKeep;
};

}  // namespace

std::unique_ptr<WebTransport> MakeCurlTransport(CurlTransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace pd::platform
