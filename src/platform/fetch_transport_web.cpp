// The browser's web transport: form posts through fetch(), each with an
// AbortController, so that a cancelled or stalled request really stops.
// (Emscripten's own emscripten_fetch cannot abort: closing a request in flight
// frees it while the XMLHttpRequest under it runs on and later writes into the
// freed memory.)
//
// The JavaScript side keeps the requests in flight and the outcomes that came
// in; Pump() takes the outcomes over, on the main thread, in the order they
// finished. JavaScript never calls into the module, so an outcome can never
// arrive in the middle of a frame.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/browser.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
//
// Starts the post and returns its id (never 0). An outcome with status 0 is a
// connection error: a network failure, a refused certificate, a redirect, the
// stall bound, the overall deadline (a reply still moving, however slowly, is
// not waited for past it), a reply past the size bound, or a body cut off after
// the status line (no whole reply arrived). A cancelled post (not in `live` any more)
// reports nothing.
EM_JS(int, pd_fetch_start,
      (const char* url, const char* body, int body_length, double stall_ms, double deadline_ms,
       double max_bytes),
      {
        const F = Module.pdFetch || (Module.pdFetch = {next : 1, live : new Map(), done : []});
        const id = F.next++;
        const controller = new AbortController();
        const request = {controller : controller, timer : 0, deadline : 0, why : ""};
        F.live.set(id, request);
        const finish = function(outcome) {
          if (!F.live.has(id)) return;
          clearTimeout(request.timer);
          clearTimeout(request.deadline);
          F.live.delete(id);
          outcome.id = id;
          F.done.push(outcome);
        };
        const fail = function(why) {
          request.why = request.why || why;
          controller.abort();
          finish({status : 0, error : request.why});
        };
        const progress = function() {
          clearTimeout(request.timer);
          request.timer = setTimeout(
              function() { fail("no progress for " + (stall_ms / 1000) + " s"); }, stall_ms);
        };
        progress();
        request.deadline = setTimeout(
            function() { fail("no whole reply within " + (deadline_ms / 1000) + " s"); },
            deadline_ms);
        const text = UTF8ToString(body, body_length);
        fetch(UTF8ToString(url), {
          method : "POST",
          headers : {"Content-Type" : "application/x-www-form-urlencoded"},
          body : text,
          signal : controller.signal,
          credentials : "same-origin",
          cache : "no-store",
          redirect : "error"
        })
            .then(function(response) {
              progress();
              const reader = response.body ? response.body.getReader() : null;
              const chunks = [];
              let total = 0;
              const done = function() {
                const bytes = new Uint8Array(total);
                let at = 0;
                for (const c of chunks) {
                  bytes.set(c, at);
                  at += c.length;
                }
                finish({status : response.status, body : bytes});
              };
              if (!reader) return done();
              const pump = function() {
                return reader.read().then(function(part) {
                  if (part.done) return done();
                  progress();
                  total += part.value.length;
                  if (total > max_bytes) return fail("reply larger than " + max_bytes + " bytes");
                  chunks.push(part.value);
                  return pump();
                });
              };
              return pump();
            })
            .catch(function(e) { fail(String(e && e.message ? e.message : e)); });
        return id;
      });

// Aborts the post; its outcome is never reported.
EM_JS(void, pd_fetch_cancel, (int id), {
  const F = Module.pdFetch;
  if (!F) return;
  const request = F.live.get(id);
  if (request) {
    clearTimeout(request.timer);
    clearTimeout(request.deadline);
    F.live.delete(id);
    request.controller.abort();
  }
  F.done = F.done.filter(function(o) { return o.id != id; });
});

// The oldest outcome not taken yet: its id (0: none), with its status (0 for a
// connection error) and body length through the pointers.
EM_JS(int, pd_fetch_peek, (int* status, int* length), {
  const F = Module.pdFetch;
  if (!F || F.done.length == 0) return 0;
  const o = F.done[0];
  HEAP32[status >> 2] = o.status;
  HEAP32[length >> 2] = o.body ? o.body.length : lengthBytesUTF8(o.error || "");
  return o.id;
});

// Copies the oldest outcome's body (or, for a connection error, its
// description) to `out` and drops it.
EM_JS(void, pd_fetch_take, (char* out), {
  const F = Module.pdFetch;
  const o = F.done.shift();
  if (o.body) {
    HEAPU8.set(o.body, out);
  } else {
    const text = o.error || "";
    stringToUTF8(text, out, lengthBytesUTF8(text) + 1);
  }
});

class FetchTransport final : public WebTransport {
 public:
  explicit FetchTransport(FetchTransportOptions options) : options_(options) {}
  ~FetchTransport() override {
    for (auto& [id, _] : callbacks_) pd_fetch_cancel(id);
  }

  uint64_t Post(WebRequest request, Callback done) override {
    if (!request.url.starts_with("https://")) {
      // Reported at the next Pump, like any other outcome.
      const int id = --refused_id_;
      callbacks_.emplace(id, std::move(done));
      refused_.push_back(id);
      spdlog::warn("web client: only https links are posted");
      return static_cast<uint64_t>(static_cast<int64_t>(id));
    }
    const std::string body = wire::EncodeForm(request.form);
    const int id = pd_fetch_start(request.url.c_str(), body.data(), static_cast<int>(body.size()),
                                  options_.stall_s * 1000.0, options_.deadline_s * 1000.0,
                                  static_cast<double>(options_.max_reply_bytes));
    callbacks_.emplace(id, std::move(done));
    return static_cast<uint64_t>(id);
  }

  void Cancel(uint64_t id) override {
    const int key = static_cast<int>(static_cast<int64_t>(id));
    if (callbacks_.erase(key) == 0) return;
    if (key > 0) pd_fetch_cancel(key);
    std::erase(refused_, key);
  }

  void Pump() override {
    for (int id : std::exchange(refused_, {})) {
      Deliver(id, WebResult{.connection_error = true, .error = "unsupported scheme"});
    }
    int status = 0;
    int length = 0;
    while (int id = pd_fetch_peek(&status, &length)) {
      std::string bytes(static_cast<size_t>(length) + 1, '\0');
      pd_fetch_take(bytes.data());
      bytes.resize(static_cast<size_t>(length));
      WebResult result;
      if (status == 0) {
        result.connection_error = true;
        result.error = std::move(bytes);
        spdlog::info("web client: connection error: {}", result.error);
      } else {
        result.status = status;
        result.body = std::move(bytes);
      }
      Deliver(id, std::move(result));
    }
  }

  size_t in_flight() const override { return callbacks_.size(); }

 private:
  void Deliver(int id, WebResult result) {
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;  // cancelled after it finished
    Callback done = std::move(it->second);
    callbacks_.erase(it);
    done(std::move(result));
  }

  FetchTransportOptions options_;
  std::map<int, Callback> callbacks_;
  std::vector<int> refused_;  // posts refused before they started
  int refused_id_ = 0;        // their ids count down from -1
};

}  // namespace

std::unique_ptr<WebTransport> MakeFetchTransport(FetchTransportOptions options) {
  return std::make_unique<FetchTransport>(options);
}

}  // namespace pd::platform
