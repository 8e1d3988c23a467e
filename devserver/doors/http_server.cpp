#include "devserver/doors/http_server.h"

#include <sys/socket.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "devserver/common/client_address.h"
#include "devserver/common/repeat_log.h"
#include "devserver/doors/io_pool.h"
#include "devserver/doors/upgraded_stream.h"

namespace pd::devserver::doors {

using namespace pd::devserver::common;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs tasks on a fixed set of threads from a queue of bounded length, so that a
// burst of slow requests (a password hash takes ~85 ms) is answered "busy"
// instead of piling up without end.
class WorkQueue {
 public:
  WorkQueue(size_t threads, size_t capacity) : capacity_(capacity) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i)
      threads_.emplace_back([this] { Run(); });
  }
  ~WorkQueue() { Stop(); }

  // False when the queue is full or stopping: the task was not taken.
  bool TryPost(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || tasks_.size() >= capacity_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
  }

  // Runs what is queued, then joins the threads.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

constexpr size_t kMaxDiscardedBodyBytes = 1024 * 1024;

}  // namespace

struct HttpSession;

struct HttpServer::State {
  HttpOptions options;
  HttpHandler handler;
  HttpRefusalWords words;
  bool serve_get = false;
  UpgradeHandler upgrade;
  // New connections take the context current when they arrive; a reload makes
  // a new one, and connections open keep theirs.
  std::mutex tls_mutex;
  std::shared_ptr<ssl::context> tls;  // under tls_mutex
  std::atomic<bool> draining{false};
  std::unique_ptr<IoPool> own_pool;  // unless the loops are shared
  IoPool* pool = nullptr;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry_timer;
  std::unique_ptr<asio::steady_timer> flush_timer;
  std::unique_ptr<WorkQueue> work;
  RepeatLog log;
  std::atomic<bool> running{false};
  int port = 0;

  mutable std::mutex mutex;  // the open sessions
  std::condition_variable drained;
  std::unordered_map<uint64_t, std::weak_ptr<HttpSession>> sessions;
  // The open sessions of each client address (AddressKey).
  std::unordered_map<std::string, std::vector<uint64_t>> by_address;
  uint64_t next_session = 1;

  std::atomic<uint64_t> connections{0}, refused{0}, shed{0}, timed_out{0}, too_large{0}, busy{0};

  void Accept();
  void Admit(tcp::socket socket, const std::string& remote);
  // Under mutex: the session among `ids` (every one when null) that has waited
  // longest for its handshake or request head, at least idle_shed_after; marked
  // so that no other newcomer takes it too. Null when there is none.
  std::shared_ptr<HttpSession> LongestIdleLocked(const std::vector<uint64_t>* ids);
  void Flush();
  std::shared_ptr<ssl::context> CurrentTls() {
    std::lock_guard lock(tls_mutex);
    return tls;
  }
  // The handler's reply; a throw is logged and answered 500.
  HttpReply Handle(const HttpRequest& r) {
    try {
      return handler(r);
    } catch (const std::exception& e) {
      // Nothing may escape into the worker or the loop.
      spdlog::error("web: {} failed: {}", r.path, e.what());
      return HttpReply{500, words.server_error};
    }
  }
  void Forget(uint64_t id, const std::string& address) {
    {
      std::lock_guard lock(mutex);
      sessions.erase(id);
      auto it = by_address.find(address);
      if (it != by_address.end()) {
        std::erase(it->second, id);
        if (it->second.empty()) by_address.erase(it);
      }
    }
    drained.notify_all();
  }
};

// One TLS connection and the requests it carries, one at a time. Every handler
// runs on the connection's loop; a worker hands its reply back by posting there.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
  HttpSession(HttpServer::State& s, tcp::socket socket, uint64_t session_id, std::string remote,
              std::string key)
      : server(s),
        id(session_id),
        remote_address(std::move(remote)),
        address_key(std::move(key)),
        tls(s.CurrentTls()),
        stream(std::move(socket), *tls),
        deadline(stream.get_executor()),
        buffer(s.options.max_header_bytes + s.options.max_body_bytes + 4096) {}

  HttpServer::State& server;
  uint64_t id;
  std::string remote_address;
  std::string address_key;  // what the per-address bound counts by
  // Since when the connection waits for its handshake or its next request head
  // (steady clock, nanoseconds; 0 while a request is read, handled or answered),
  // read by the acceptor under the server's lock.
  std::atomic<int64_t> waiting_since{0};
  std::atomic<bool> shed{false};      // chosen to make room: closing
  std::shared_ptr<ssl::context> tls;  // before the stream, which uses it
  beast::ssl_stream<tcp::socket> stream;
  asio::steady_timer deadline;
  uint64_t deadline_generation = 0;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  http::response<http::string_body> response;
  http::response<http::empty_body> go_on;  // "100 Continue"
  std::array<char, 4096> discard{};
  uint64_t discard_left = 0;
  bool closed = false;
  bool dispatched = false;  // a request is with a worker or its reply is on its way
  bool proxied = false;     // the balancer named the client in a PROXY header
  std::array<uint8_t, kProxyHeaderMaxBytes> proxy_header{};

  // Everything the connection does next must finish by `timeout`; past it the
  // socket is closed, which ends whatever operation is pending.
  void Arm(std::chrono::milliseconds timeout, const char* what) {
    const uint64_t generation = ++deadline_generation;
    deadline.expires_after(timeout);
    deadline.async_wait([self = shared_from_this(), generation, what](error_code ec) {
      if (ec || generation != self->deadline_generation || self->closed) return;
      self->server.timed_out.fetch_add(1, std::memory_order_relaxed);
      self->server.log.Info("http deadline", "web: {} from {} not done in time; connection closed",
                            what, self->remote_address);
      self->Close();
    });
  }
  void Disarm() {
    ++deadline_generation;
    deadline.cancel();
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void Start() {
    waiting_since.store(Now());
    Arm(server.options.handshake_timeout, "TLS handshake");
    if (IsTrusted(server.options.trusted_proxies, remote_address)) return PeekForProxyHeader();
    Handshake();
  }

  // A balancer's connection starts either with a PROXY header (its first byte
  // is a carriage return) or with TLS (a handshake record, 0x16) when the
  // balancer names the client in X-Forwarded-For instead.
  void PeekForProxyHeader() {
    stream.next_layer().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
          if (ec || self->closed) return self->Close();
          uint8_t first = 0;
          const ssize_t n = ::recv(self->stream.next_layer().native_handle(), &first, 1, MSG_PEEK);
          if (n != 1) return self->Close();
          if (first == 0x0D) return self->ReadProxyHeader();
          self->Handshake();
        });
  }

  // A balancer's connection: exactly the header's bytes are read from the socket
  // before TLS starts on it (the handshake's deadline covers both).
  void ReadProxyHeader() {
    proxied = true;
    asio::async_read(
        stream.next_layer(), asio::buffer(proxy_header.data(), kProxyHeaderFixedBytes),
        [self = shared_from_this()](error_code ec, size_t) {
          if (ec || self->closed) return self->Close();
          auto remaining = ProxyHeaderRemaining(std::span<const uint8_t, kProxyHeaderFixedBytes>(
              self->proxy_header.data(), kProxyHeaderFixedBytes));
          if (!remaining) return self->BadProxyHeader(remaining.error().message);
          asio::async_read(
              self->stream.next_layer(),
              asio::buffer(self->proxy_header.data() + kProxyHeaderFixedBytes, *remaining),
              [self, length = kProxyHeaderFixedBytes + *remaining](error_code e, size_t) {
                if (e || self->closed) return self->Close();
                auto header =
                    ParseProxyHeader(std::span<const uint8_t>(self->proxy_header.data(), length));
                if (!header) return self->BadProxyHeader(header.error().message);
                if (!header->local) self->remote_address = header->source;
                self->Handshake();
              });
        });
  }
  void BadProxyHeader(const std::string& why) {
    server.log.Warn("bad proxy header", "web: a balancer's connection from {}: {}", remote_address,
                    why);
    Close();
  }

  void Handshake() {
    stream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      if (ec) return self->Close();
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    if (closed) return;
    waiting_since.store(Now());
    // Draining: a connection between requests takes no new one.
    if (server.draining.load() && buffer.size() == 0) return Close();
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(server.options.max_header_bytes));
    // The announced length is checked once the head is in (OnHeader), so that a
    // body too large can be read and dropped rather than cut off mid-send.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    Arm(server.options.request_timeout, "request");
    http::async_read_header(
        stream, buffer, *parser,
        [self = shared_from_this()](error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    if (closed) return;
    waiting_since.store(0);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      server.too_large.fetch_add(1, std::memory_order_relaxed);
      server.log.Warn("http head too large", "web: a request head from {} passed {} bytes; refused",
                      remote_address, server.options.max_header_bytes);
      return Refuse(http::status::request_header_fields_too_large);
    }
    if (ec) return Close();  // the end of a kept-alive connection, a timeout, or garbage
    const auto& head = parser->get();
    const auto fields = static_cast<size_t>(std::distance(head.begin(), head.end()));
    if (fields > server.options.max_header_fields) {
      server.too_large.fetch_add(1, std::memory_order_relaxed);
      server.log.Warn("http head too many fields",
                      "web: a request from {} has {} header lines; refused", remote_address,
                      fields);
      return Refuse(http::status::request_header_fields_too_large);
    }
    if (head.method() == http::verb::head && !head.has_content_length() && !head.chunked()) {
      // How the client keeps its connection warm: refused without a body, the
      // connection kept.
      return Reply(static_cast<int>(http::status::method_not_allowed), "", head.keep_alive(),
                   head.version(), true);
    }
    if (head.method() == http::verb::get) {
      if (boost::beast::websocket::is_upgrade(head)) return Upgrade();
      if (!server.serve_get) return Refuse(http::status::method_not_allowed);
      if (parser->content_length().value_or(0) > 0 || head.chunked())
        return Refuse(http::status::bad_request);
      Disarm();
      return Dispatch();
    }
    if (head.method() != http::verb::post) return Refuse(http::status::method_not_allowed);
    if (auto length = parser->content_length(); length && *length > server.options.max_body_bytes) {
      server.too_large.fetch_add(1, std::memory_order_relaxed);
      // Read and dropped, within the request's deadline, so that the client is
      // still reading when the refusal comes instead of meeting a reset.
      if (*length <= kMaxDiscardedBodyBytes && !IsContinueExpected()) {
        discard_left = *length;
        return Discard();
      }
      return Refuse(http::status::payload_too_large);
    }
    parser->body_limit(server.options.max_body_bytes);  // a chunked body meets it as it comes
    if (IsContinueExpected()) {
      go_on = http::response<http::empty_body>(http::status::continue_, head.version());
      return http::async_write(stream, go_on, [self = shared_from_this()](error_code e, size_t) {
        if (e) return self->Close();
        self->ReadBody();
      });
    }
    ReadBody();
  }

  // Offers the connection to the upgrade handler; the session ends here either way.
  void Upgrade() {
    Disarm();
    const unsigned version = parser->get().version();
    auto refuse = [&] {
      Reply(static_cast<int>(http::status::forbidden), server.words.bad_request, false, version);
    };
    if (!server.upgrade) return refuse();
    // Draining: the link takes no new connection either.
    if (server.draining.load()) {
      return Reply(static_cast<int>(http::status::service_unavailable), server.words.busy, false,
                   version);
    }
    std::string client = ClientAddress(parser->get());
    UpgradedStream up{std::move(stream), parser->release(), std::move(client)};
    if (!server.upgrade(up)) {
      stream = std::move(up.stream);
      return refuse();
    }
    // The stream is the handler's now: nothing of it is closed here.
    closed = true;
    server.Forget(id, address_key);
  }

  bool IsContinueExpected() const {
    return beast::iequals(parser->get()[http::field::expect], "100-continue");
  }

  void ReadBody() {
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](error_code ec, size_t) {
      if (self->closed) return;
      if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
        self->server.too_large.fetch_add(1, std::memory_order_relaxed);
        return self->Refuse(http::status::payload_too_large);
      }
      if (ec) return self->Close();
      self->Disarm();
      self->Dispatch();
    });
  }

  void Discard() {
    const uint64_t buffered = std::min<uint64_t>(discard_left, buffer.size());
    buffer.consume(static_cast<size_t>(buffered));
    discard_left -= buffered;
    if (discard_left == 0) return Refuse(http::status::payload_too_large);
    stream.async_read_some(
        asio::buffer(discard.data(), std::min<uint64_t>(discard.size(), discard_left)),
        [self = shared_from_this()](error_code ec, size_t n) {
          if (ec || self->closed) return self->Close();
          self->discard_left -= std::min<uint64_t>(n, self->discard_left);
          if (self->discard_left == 0) return self->Refuse(http::status::payload_too_large);
          self->Discard();
        });
  }

  // The client's address: the peer's, or the one a PROXY header gave; or, on a
  // trusted balancer's connection without one (a balancer that ends TLS
  // itself), the client the request names in X-Forwarded-For.
  std::string ClientAddress(const http::request<http::string_body>& request) const {
    if (proxied || !IsTrusted(server.options.trusted_proxies, remote_address))
      return remote_address;
    auto forwarded = request.find("X-Forwarded-For");
    if (forwarded == request.end()) return remote_address;
    const beast::string_view v = forwarded->value();
    return ClientFromForwardedFor(std::string_view(v.data(), v.size()),
                                  server.options.trusted_proxies)
        .value_or(remote_address);
  }

  void Dispatch() {
    dispatched = true;
    auto request = parser->release();
    const bool keep_alive = request.keep_alive();
    HttpRequest r;
    r.method = std::string(request.method_string());
    const beast::string_view target = request.target();
    r.path = std::string(target.substr(0, target.find('?')));
    r.content_type = std::string(request[http::field::content_type]);
    r.accept_encoding = std::string(request[http::field::accept_encoding]);
    r.body = std::move(request.body());
    r.remote_address = ClientAddress(request);
    const unsigned version = request.version();
    if (server.options.on_loop && server.options.on_loop(r.path)) {
      return Reply(server.Handle(r), keep_alive, version);
    }
    auto self = shared_from_this();
    const bool taken = server.work->TryPost([self, r = std::move(r), keep_alive, version] {
      HttpReply reply = self->server.Handle(r);
      asio::post(self->stream.get_executor(),
                 [self, reply = std::move(reply), keep_alive, version]() mutable {
                   self->Reply(std::move(reply), keep_alive, version);
                 });
    });
    if (!taken) {
      server.busy.fetch_add(1, std::memory_order_relaxed);
      server.log.Warn("http busy", "web: every worker busy and {} requests waiting; answered 503",
                      server.options.max_queued_requests);
      Reply(503, server.words.busy, keep_alive, version);
    }
  }

  void Refuse(http::status status) {
    Reply(static_cast<int>(status), server.words.bad_request, false,
          parser ? parser->get().version() : 11);
  }

  void Reply(int status, std::string body, bool keep_alive, unsigned version, bool head = false) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    Reply(std::move(reply), keep_alive, version, head);
  }

  void Reply(HttpReply reply, bool keep_alive, unsigned version, bool head = false) {
    if (closed) return;
    const int status = reply.status;
    std::string body = std::move(reply.body);
    response = http::response<http::string_body>(static_cast<http::status>(status), version);
    response.set(http::field::server, "prizedraw-devserver");
    response.set(http::field::content_type, reply.content_type);
    for (auto& [name, value] : reply.headers) response.set(name, value);
    if (status == 503) response.set(http::field::retry_after, "1");
    // The client takes an empty body for a lost connection and asks again at once.
    response.body() = head           ? std::string()
                      : body.empty() ? server.words.bad_request
                                     : std::move(body);
    response.keep_alive(keep_alive && server.running.load() && !server.draining.load());
    response.prepare_payload();
    Arm(server.options.write_timeout, "reply");
    http::async_write(stream, response, [self = shared_from_this()](error_code ec, size_t) {
      self->dispatched = false;
      if (ec || self->closed) return self->Close();
      self->Disarm();
      if (!self->response.keep_alive()) return self->Shutdown();
      self->ReadRequest();
    });
  }

  void Shutdown() {
    Arm(std::chrono::milliseconds(1000), "TLS close");
    stream.async_shutdown([self = shared_from_this()](error_code) { self->Close(); });
  }

  void Close() {
    if (closed) return;
    closed = true;
    Disarm();
    error_code ec;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream.next_layer().close(ec);
    server.Forget(id, address_key);
  }
};

HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

HttpServer::~HttpServer() {
  Stop();
}

Result<void> HttpServer::Start(const HttpOptions& options, HttpHandler handler,
                               HttpRefusalWords words) {
  State& s = *state_;
  if (s.pool) return Fail("already started");
  if (options.loops) {
    s.pool = options.loops;
  } else {
    s.own_pool = std::make_unique<IoPool>(options.io_threads);
    s.pool = s.own_pool.get();
  }
  s.options = options;
  s.handler = std::move(handler);
  s.words = std::move(words);
  error_code ec;
  PD_TRY(ReloadCertificate(options.cert_file, options.key_file));
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) return Fail(fmt::format("'{}' is not an IP address", options.address));

  s.acceptor = std::make_unique<tcp::acceptor>(s.pool->At(0));
  s.retry_timer = std::make_unique<asio::steady_timer>(s.pool->At(0));
  s.flush_timer = std::make_unique<asio::steady_timer>(s.pool->At(0));
  tcp::endpoint at(address, static_cast<uint16_t>(options.port));
  s.acceptor->open(at.protocol(), ec);
  if (!ec) s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(at, ec);
  if (!ec) s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    s.acceptor->close(ignored);
    return Fail(
        fmt::format("cannot listen on {}:{}: {}", options.address, options.port, ec.message()));
  }
  s.port = s.acceptor->local_endpoint().port();
  s.work = std::make_unique<WorkQueue>(options.workers, options.max_queued_requests);
  s.running.store(true);
  s.Accept();
  s.Flush();
  if (s.own_pool) s.own_pool->Start();
  return Ok();
}

void HttpServer::State::Accept() {
  acceptor->async_accept(pool->Next(), [this](error_code ec, tcp::socket socket) {
    if (!running.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      log.Warn("http accept failed", "web: accept failed: {}", ec.message());
      // Out of descriptors: wait a little instead of spinning on the same error.
      retry_timer->expires_after(std::chrono::milliseconds(50));
      retry_timer->async_wait([this](error_code e) {
        if (!e) Accept();
      });
      return;
    }
    connections.fetch_add(1, std::memory_order_relaxed);
    error_code e;
    auto remote = socket.remote_endpoint(e);
    if (!e) {
      socket.set_option(tcp::no_delay(true), e);
      Admit(std::move(socket), remote.address().to_string());
    }
    Accept();
  });
}

void HttpServer::State::Admit(tcp::socket socket, const std::string& remote) {
  const std::string key = AddressKey(remote);
  std::shared_ptr<HttpSession> session, victim;
  bool per_address_bound = false;
  {
    std::lock_guard lock(mutex);
    auto mine = by_address.find(key);
    const size_t from_here = mine == by_address.end() ? 0 : mine->second.size();
    // A load balancer's connections are many clients': only the bound in all
    // holds them.
    if (from_here >= options.max_connections_per_address &&
        !IsTrusted(options.trusted_proxies, remote)) {
      // One address does not take room from the others: its own idle ones go.
      per_address_bound = true;
      victim = LongestIdleLocked(&mine->second);
    } else if (sessions.size() >= options.max_connections) {
      victim = LongestIdleLocked(nullptr);
    } else {
      victim = nullptr;
    }
    const bool full = per_address_bound || sessions.size() >= options.max_connections;
    if (!full || victim) {
      const uint64_t id = next_session++;
      session = std::make_shared<HttpSession>(*this, std::move(socket), id, remote, key);
      sessions[id] = session;
      by_address[key].push_back(id);
    }
  }
  if (victim) {
    shed.fetch_add(1, std::memory_order_relaxed);
    // Its address as it was accepted: a balancer's header may name another one
    // on the connection's own thread.
    log.Info("http shed", "web: a connection from {} idle for its request closed for a newcomer",
             victim->address_key);
    asio::post(victim->stream.get_executor(), [victim] { victim->Close(); });
  }
  if (!session) {
    refused.fetch_add(1, std::memory_order_relaxed);
    if (per_address_bound) {
      log.Warn("http address limit", "web: {} connections open from {}; one more refused",
               options.max_connections_per_address, remote);
    } else {
      log.Warn("http connection limit", "web: {} connections open; one from {} refused",
               options.max_connections, remote);
    }
    error_code ignored;
    socket.close(ignored);
    return;
  }
  asio::post(session->stream.get_executor(), [session] { session->Start(); });
}

std::shared_ptr<HttpSession> HttpServer::State::LongestIdleLocked(
    const std::vector<uint64_t>* ids) {
  const int64_t latest =
      HttpSession::Now() -
      std::chrono::duration_cast<std::chrono::nanoseconds>(options.idle_shed_after).count();
  std::shared_ptr<HttpSession> best;
  int64_t best_since = 0;
  auto consider = [&](const std::weak_ptr<HttpSession>& weak) {
    std::shared_ptr<HttpSession> s = weak.lock();
    if (!s || s->shed.load()) return;
    const int64_t since = s->waiting_since.load();
    if (since == 0 || since > latest) return;
    if (!best || since < best_since) {
      best = std::move(s);
      best_since = since;
    }
  };
  if (ids) {
    for (uint64_t id : *ids) {
      auto it = sessions.find(id);
      if (it != sessions.end()) consider(it->second);
    }
  } else {
    for (const auto& [id, weak] : sessions) consider(weak);
  }
  if (best) best->shed.store(true);
  return best;
}

void HttpServer::State::Flush() {
  log.Flush();
  flush_timer->expires_after(std::chrono::seconds(1));
  flush_timer->async_wait([this](error_code e) {
    if (!e && running.load()) Flush();
  });
}

Result<void> HttpServer::ReloadCertificate(const std::string& cert_file,
                                           const std::string& key_file) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                       ssl::context::single_dh_use,
                   ec);
  tls->use_certificate_chain_file(cert_file, ec);
  if (ec) return Fail(fmt::format("cannot load the certificate {}: {}", cert_file, ec.message()));
  tls->use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) return Fail(fmt::format("cannot load the key {}: {}", key_file, ec.message()));
  if (!::SSL_CTX_check_private_key(tls->native_handle()))
    return Fail(
        fmt::format("the key {} does not belong to the certificate {}", key_file, cert_file));
  std::lock_guard lock(state_->tls_mutex);
  state_->tls = std::move(tls);
  return Ok();
}

bool HttpServer::Drain(std::chrono::milliseconds bound) {
  State& s = *state_;
  if (!s.running.load()) return true;
  s.draining.store(true);
  asio::post(s.pool->At(0), [&s] {
    error_code ec;
    s.acceptor->close(ec);
  });
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard lock(s.mutex);
    for (auto& [id, weak] : s.sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  // Connections waiting between requests close now; one whose request is with
  // a worker, or whose head is arriving, gets its answer (and Connection: close).
  for (auto& session : open) {
    asio::post(session->stream.get_executor(), [session] {
      if (!session->dispatched && session->buffer.size() == 0) session->Close();
    });
  }
  open.clear();
  std::unique_lock lock(s.mutex);
  return s.drained.wait_for(lock, bound, [&s] { return s.sessions.empty(); });
}

void HttpServer::Stop() {
  State& s = *state_;
  if (!s.running.exchange(false)) return;
  std::promise<void> acceptor_closed;
  asio::post(s.pool->At(0), [&s, &acceptor_closed] {
    error_code ec;
    s.acceptor->close(ec);
    s.retry_timer->cancel();
    s.flush_timer->cancel();
    acceptor_closed.set_value();
  });
  // Shared loops keep running: the acceptor is left alone until they let it go.
  if (!s.own_pool) acceptor_closed.get_future().wait();
  std::vector<std::shared_ptr<HttpSession>> open;
  {
    std::lock_guard lock(s.mutex);
    for (auto& [id, weak] : s.sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) {
    asio::post(session->stream.get_executor(), [session] { session->Close(); });
  }
  open.clear();
  // Handlers already running finish; their replies find the connection closed.
  s.work->Stop();
  {
    std::unique_lock lock(s.mutex);
    s.drained.wait_for(lock, std::chrono::seconds(2), [&s] { return s.sessions.empty(); });
  }
  if (s.own_pool) s.own_pool->Stop();
  {
    std::lock_guard lock(s.mutex);
    s.sessions.clear();
  }
  // Destroys the sockets and timers before their loops.
  s.acceptor.reset();
  s.retry_timer.reset();
  s.flush_timer.reset();
}

void HttpServer::ServeGet(bool on) {
  state_->serve_get = on;
}

void HttpServer::AcceptUpgrades(UpgradeHandler upgrade) {
  state_->upgrade = std::move(upgrade);
}

int HttpServer::port() const {
  return state_->port;
}

size_t HttpServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

size_t HttpServer::connection_count(const std::string& address) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_address.find(AddressKey(address));
  return it == state_->by_address.end() ? 0 : it->second.size();
}

HttpServer::Stats HttpServer::stats() const {
  const State& s = *state_;
  return Stats{s.connections.load(), s.refused.load(),   s.shed.load(),
               s.timed_out.load(),   s.too_large.load(), s.busy.load()};
}

}  // namespace pd::devserver::doors
