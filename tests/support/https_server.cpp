/*
 * Runs an HTTPS server on loopback in its own thread, records the POSTs it gets and answers them
 * from handlers found by path. The constructor makes the certificates, sets up the routes, binds a
 * port and starts the thread; it sets port_ last, so every early return leaves ok() false. The
 * server's threads and the test share the handlers, the records and the answer count, all guarded
 * by mu_. The getters for the records therefore return copies.
 */
#include "support/https_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "devserver/doors/tls_certs.h"
#include "support/harness.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "wire/form.h"

namespace pd::testing {

wire::Form ParseFormBody(std::string_view body) {
  return wire::DecodeForm(body);
}

HttpsTestServer::HttpsTestServer(Certificate certificate) {
  dir_ = MakeTempDir("pd-https");
  auto trusted = devserver::doors::MakeCaAndServerCert(dir_);
  if (!trusted) {
    error_ = trusted.error().message;
    return;
  }
  ca_file_ = trusted->ca_cert;
  devserver::doors::TlsFiles served = *trusted;
  // Only the served pair changes here. ca_file_ stays with the test CA, so a client that trusts it
  // meets a certificate the CA never signed.
  if (certificate == Certificate::kSelfSigned) {
    auto self = devserver::doors::MakeSelfSignedCert(dir_);
    if (!self) {
      error_ = self.error().message;
      return;
    }
    served = *self;
  }
  server_ =
      std::make_unique<httplib::SSLServer>(served.server_cert.c_str(), served.server_key.c_str());
  if (!server_->is_valid()) {
    error_ = "the HTTPS server did not accept its certificate";
    return;
  }
  // Without no-delay, a reply written in two pieces waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  // httplib closes a connection after this many requests; a high limit lets a client keep one
  // connection through a long test.
  server_->set_keep_alive_max_count(1000);
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedPost post;
    post.path = req.path;
    post.content_type = req.get_header_value("Content-Type");
    post.body = req.body;
    post.form = ParseFormBody(req.body);
    post.remote_port = req.remote_port;
    // The handler is copied under the lock and called after it is released, so it may itself call
    // OnPost or received(); mu_ is not recursive and would deadlock. The post is recorded first,
    // so received() already holds it while the handler runs.
    Handler handler;
    {
      std::lock_guard lock(mu_);
      received_.push_back(post);
      if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    }
    HttpsReply reply{404, ""};
    if (handler) reply = handler(post);
    res.status = reply.status;
    if (reply.cut_after == std::string::npos && reply.piece_bytes == 0) {
      res.set_content(reply.body, "text/html; charset=UTF-8");
      return;
    }
    // The content provider runs after this lambda has returned, so the body needs shared
    // ownership. It is moved out of `reply` first, which keeps the copy captured below small.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const size_t piece = reply.piece_bytes > 0 ? reply.piece_bytes : body->size();
    res.set_content_provider(
        body->size(), "text/html; charset=UTF-8",
        [body, piece, reply](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset >= reply.cut_after) return false;  // drops the connection
          // Sends the smallest of a piece, the rest of the body and the bytes left before the cut.
          // With a body of 10, pieces of 4 and a cut at 6, it sends 4, then 2, and the next call
          // at offset 6 drops the connection. Without a cut, npos is too large to matter.
          size_t n = std::min({piece, body->size() - offset, reply.cut_after - offset});
          sink.write(body->data() + offset, n);
          std::this_thread::sleep_for(reply.pause);
          return true;
        });
  });
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // httplib passes HEAD requests to the Get handlers, so they are told apart by method here.
    if (req.method == "HEAD") {
      std::lock_guard lock(mu_);
      head_ports_.push_back(req.remote_port);
    }
    res.status = 404;
  });
  // Called once an answer has been written whole.
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) {
    std::lock_guard lock(mu_);
    ++answered_;
  });
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    error_ = "cannot bind a loopback port";
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; wait until the accept loop runs so that stop()
  // in the destructor cannot come before it.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    error_ = "the HTTPS server did not start";
    return;
  }
  port_ = port;
}

HttpsTestServer::~HttpsTestServer() {
  // stop() makes listen_after_bind return, which lets the join finish. The server object is freed
  // only after the thread using it has ended.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string HttpsTestServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void HttpsTestServer::OnPost(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

std::vector<ReceivedPost> HttpsTestServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<int> HttpsTestServer::head_ports() const {
  std::lock_guard lock(mu_);
  return head_ports_;
}

size_t HttpsTestServer::answered() const {
  std::lock_guard lock(mu_);
  return answered_;
}

bool HttpsTestServer::ClientHasReadAll(int client_port) const {
  {
    std::lock_guard lock(mu_);
    if (answered_ < received_.size() + head_ports_.size()) return false;
  }
  // Looked up from the client's end, so the client's port is the local one. When no such
  // connection is found the answer is false, not "all read".
  auto unread = UnreadBytes(static_cast<uint16_t>(client_port), static_cast<uint16_t>(port_));
  return unread && *unread == 0;
}

}  // namespace pd::testing
