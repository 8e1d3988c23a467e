/*
 * Answers an operator's liveness, readiness and metrics requests on an Asio loop with a thread of
 * its own. Start binds the acceptor, sets the first accept pending and then starts the thread;
 * Accept re-arms itself while the server runs, and each accepted connection becomes an Exchange
 * that reads one request, answers it and closes. The checks run on that one thread, so a slow one
 * holds up every other exchange and its deadline. Stop ends the loop and joins the thread.
 */
#include "devserver/doors/operator_server.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <thread>

#include "devserver/common/repeat_log.h"

namespace pd::devserver::doors {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

struct OperatorServer::State {
  OperatorOptions options;
  OperatorChecks checks;
  asio::io_context io{1};
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
  std::atomic<bool> running{false};
  int port = 0;
  common::RepeatLog log;

  void Accept();
};

namespace {

// Kept alive by the shared_ptr in its pending handlers: once the last of them has run or been
// dropped, the exchange goes and its socket closes. It refers to the State, which must outlive it.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(OperatorServer::State& s, tcp::socket sock)
      : state(s), socket(std::move(sock)), deadline(socket.get_executor()) {}
  OperatorServer::State& state;
  tcp::socket socket;
  asio::steady_timer deadline;
  // The 8 KiB is a ceiling: a request header that does not fit fails the read, as does a request
  // with a body, because of empty_body. Either connection is closed without an answer.
  beast::flat_buffer buffer{8 * 1024};
  http::request<http::empty_body> request;
  http::response<http::string_body> response;

  void Start() {
    // One deadline covers reading, answering and writing. On expiry it closes the socket, which
    // makes the pending read or write complete with an error.
    deadline.expires_after(state.options.request_timeout);
    deadline.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) {
        error_code ignored;
        self->socket.close(ignored);
      }
    });
    http::async_read(socket, buffer, request,
                     [self = shared_from_this()](error_code ec, size_t) { self->OnRequest(ec); });
  }

  void OnRequest(error_code ec) {
    if (ec) {
      // Releases the timer handler's reference; otherwise the exchange and its open socket would
      // stay until the deadline.
      deadline.cancel();
      return;
    }
    const std::string target(request.target());
    // "/metrics?x=1" becomes "/metrics"; with no '?', find returns npos and substr keeps the whole
    // target.
    const std::string path = target.substr(0, target.find('?'));
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      status = 405;
      body = "only GET\n";
    } else if (path == "/healthz") {
      body = "ok\n";
    } else if (path == "/readyz") {
      auto ready = state.checks.ready ? state.checks.ready() : Result<void>(Ok());
      status = ready ? 200 : 503;
      body = ready ? "ready\n" : "not ready: " + ready.error().message + "\n";
    } else if (path == "/metrics") {
      type = "text/plain; version=0.0.4; charset=utf-8";
      body = state.checks.metrics ? state.checks.metrics() : std::string();
    } else {
      status = 404;
      body = "not found (/healthz, /readyz, /metrics)\n";
    }
    response.result(static_cast<http::status>(status));
    response.version(request.version());
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(false);
    if (request.method() != http::verb::head) response.body() = std::move(body);
    // Derives Content-Length from the body, so it has to follow the line that sets it.
    response.prepare_payload();
    http::async_write(socket, response, [self = shared_from_this()](error_code, size_t) {
      error_code ignored;
      self->socket.shutdown(tcp::socket::shutdown_send, ignored);
      self->socket.close(ignored);
      self->deadline.cancel();
    });
  }
};

}  // namespace

void OperatorServer::State::Accept() {
  acceptor->async_accept([this](error_code ec, tcp::socket socket) {
    if (!running.load() || ec == asio::error::operation_aborted) return;
    if (!ec) {
      std::make_shared<Exchange>(*this, std::move(socket))->Start();
    } else {
      log.Warn("operator accept failed", "operator: accept failed: {}", ec.message());
    }
    Accept();
  });
}

OperatorServer::OperatorServer() : state_(std::make_unique<State>()) {}

OperatorServer::~OperatorServer() {
  Stop();
}

Result<void> OperatorServer::Start(const OperatorOptions& options, OperatorChecks checks) {
  State& s = *state_;
  s.options = options;
  s.checks = std::move(checks);
  error_code ec;
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) return Fail(fmt::format("'{}' is not an IP address", options.address));
  s.acceptor = std::make_unique<tcp::acceptor>(s.io);
  tcp::endpoint at(address, static_cast<uint16_t>(options.port));
  s.acceptor->open(at.protocol(), ec);
  if (!ec) s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(at, ec);
  if (!ec) s.acceptor->listen(64, ec);
  if (ec) {
    error_code ignored;
    s.acceptor->close(ignored);
    return Fail(fmt::format("cannot listen on {}:{} for the operator: {}", options.address,
                            options.port, ec.message()));
  }
  s.port = s.acceptor->local_endpoint().port();
  s.running.store(true);
  // An accept must be pending before the thread starts, since run() returns at once on a loop
  // without work.
  s.Accept();
  s.thread = std::thread([&s] { s.io.run(); });
  spdlog::info("operator: /healthz, /readyz and /metrics on http://{}:{}", options.address, s.port);
  return Ok();
}

void OperatorServer::Stop() {
  State& s = *state_;
  // Only the first call after a successful Start gets past here, so the destructor may follow an
  // explicit Stop. Call it from outside the loop's thread, which it joins.
  if (!s.running.exchange(false)) return;
  asio::post(s.io, [&s] {
    error_code ec;
    s.acceptor->close(ec);
  });
  s.io.stop();
  if (s.thread.joinable()) s.thread.join();
}

int OperatorServer::port() const {
  return state_->port;
}

}  // namespace pd::devserver::doors
