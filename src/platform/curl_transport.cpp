// The production web transport over libcurl's multi interface. Every transfer
// shares one multi handle, so its connection cache keeps connections to the
// web service alive between posts. Pump() only calls curl_multi_perform, which
// never waits for the network.
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "base/result.h"
#include "platform/web_client.h"

namespace pd {

namespace {

// A reply larger than this is no reply of the web service; it is dropped rather
// than held in memory.
constexpr size_t kMaxBodyBytes = 64u << 20;

bool CurlReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  WebTransport::Callback done;
  std::string url;
  std::string body;
  bool too_large = false;
  bool added = false;  // to the multi handle
  char error[CURL_ERROR_SIZE] = {};
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// The URL without its query, for log lines (a query could carry something private).
std::string ForLog(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

class CurlTransport final : public WebTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
    if (CurlReady()) multi_ = curl_multi_init();
    if (!multi_) spdlog::error("web client: libcurl could not start; every post will fail");
  }

  ~CurlTransport() override {
    for (auto& [id, t] : transfers_) Release(*t);
    transfers_.clear();
    if (multi_) curl_multi_cleanup(multi_);
  }

  uint64_t Post(WebRequest request, Callback done) override {
    uint64_t id = ++next_id_;
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->done = std::move(done);
    t->url = std::move(request.url);
    if (auto started = Start(*t, EncodeForm(request.form)); !started) {
      // Reported at the next Pump, like any other outcome, never inside Post.
      spdlog::warn("web post to {} not started: {}", ForLog(t->url), started.error().message);
      Release(*t);
      WebResult r;
      r.connection_error = true;
      r.error = started.error().message;
      not_started_.push_back({id, std::move(t->done), std::move(r)});
      return id;
    }
    transfers_[id] = std::move(t);
    return id;
  }

  void Cancel(uint64_t id) override {
    // A post that finished in the Pump now running is not called back either.
    if (pumping_) cancelled_while_pumping_.push_back(id);
    std::erase_if(not_started_, [id](const Finished& f) { return f.id == id; });
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    Release(*it->second);
    transfers_.erase(it);
  }

  void Pump() override {
    if (pumping_) return;  // a callback pumping again would reorder outcomes
    std::vector<Finished> finished = std::move(not_started_);
    not_started_.clear();

    if (multi_ && !transfers_.empty()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK)
        spdlog::warn("web client: curl_multi_perform: {}", curl_multi_strerror(mc));
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        uint64_t id = reinterpret_cast<Transfer*>(priv)->id;
        auto it = transfers_.find(id);
        if (it == transfers_.end()) continue;
        finished.push_back(
            {id, std::move(it->second->done), Outcome(*it->second, msg->data.result)});
        Release(*it->second);
        transfers_.erase(it);
      }
    }
    // Callbacks run last: one may post or cancel again.
    pumping_ = true;
    for (auto& f : finished) {
      if (std::find(cancelled_while_pumping_.begin(), cancelled_while_pumping_.end(), f.id) !=
          cancelled_while_pumping_.end()) {
        continue;
      }
      if (f.done) f.done(std::move(f.result));
    }
    pumping_ = false;
    cancelled_while_pumping_.clear();
  }

  size_t in_flight() const override { return transfers_.size() + not_started_.size(); }

 private:
  struct Finished {
    uint64_t id;
    Callback done;
    WebResult result;
  };

  // Sets up and adds the easy handle.
  Result<void> Start(Transfer& t, std::string form_body) {
    if (!multi_) return Fail("libcurl is not available");
    t.easy = curl_easy_init();
    if (!t.easy) return Fail("curl_easy_init failed");
    CURL* e = t.easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    // The web service is reached over HTTPS only: a plain http address would send
    // the player's password in clear, so it fails like an unreachable server.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(form_body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form_body.c_str()) == CURLE_OK;
    // Certificate and host name checks are always on; a local back end is trusted
    // through its CA file, never by turning them off.
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!options_.ca_file.empty()) {
      ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK;
    }
    if (options_.connect_timeout_ms > 0) {
      ok = ok &&
           curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms) == CURLE_OK;
    }
    // No signals: the resolver's time-outs must not raise SIGALRM in the app.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(&t)) == CURLE_OK;
    if (!ok) return Fail("cannot set up the request (bad URL or option)");
    CURLMcode mc = curl_multi_add_handle(multi_, e);
    if (mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
    t.added = true;
    return Ok();
  }

  WebResult Outcome(Transfer& t, CURLcode code) {
    WebResult r;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    std::string text = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
    if (t.too_large) {
      r.connection_error = true;
      r.error = "reply larger than the limit; dropped";
      spdlog::warn("web post to {}: reply over {} bytes dropped", ForLog(t.url), kMaxBodyBytes);
    } else if (status == 0) {
      // No HTTP reply at all: refused, unreachable, untrusted certificate, reset.
      r.connection_error = true;
      r.error = text;
      spdlog::warn("web post to {}: connection error (curl {}): {}", ForLog(t.url),
                   static_cast<int>(code), text);
    } else {
      r.status = status;
      r.body = std::move(t.body);
      if (code != CURLE_OK) {
        r.error = text;
        spdlog::warn("web post to {}: reply {} ended early (curl {}): {}", ForLog(t.url), status,
                     static_cast<int>(code), text);
      }
    }
    return r;
  }

  void Release(Transfer& t) {
    if (!t.easy) return;
    if (t.added) curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    t.added = false;
  }

  CurlTransportOptions options_;
  CURLM* multi_ = nullptr;
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::vector<Finished> not_started_;
  bool pumping_ = false;
  std::vector<uint64_t> cancelled_while_pumping_;
  uint64_t next_id_ = 0;
};

}  // namespace

std::unique_ptr<WebTransport> MakeCurlTransport(CurlTransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace pd
