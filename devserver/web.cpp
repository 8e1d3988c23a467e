#include "devserver/web.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

namespace pd::devserver {
namespace {

std::string Field(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// One handler per endpoint: the form fields in, the reply body out, or the
// failure that becomes a server error.
using Handler = std::function<Result<std::string>(const httplib::Request&)>;

}  // namespace

WebService::WebService(Service& service) : service_(service) {}

WebService::~WebService() { Stop(); }

Result<void> WebService::Start(const WebOptions& options) {
  server_ = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  if (!server_->is_valid()) {
    server_.reset();
    return Fail("web: cannot load the certificate " + options.cert_file + " or key " + options.key_file);
  }
  // One reply is written in pieces: without no-delay, Nagle and delayed ACKs add
  // about 40 ms to each.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(options.keep_alive_s);
  server_->set_payload_max_length(options.max_body_bytes);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  int threads = options.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  Route();
  if (options.port == 0) {
    port_ = server_->bind_to_any_port(options.address);
    if (port_ <= 0) port_ = 0;
  } else if (server_->bind_to_port(options.address, options.port)) {
    port_ = options.port;
  }
  if (port_ == 0) {
    server_.reset();
    return Fail("web: cannot bind " + options.address + ":" + std::to_string(options.port));
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  spdlog::info("web: serving https://{}:{}", options.address, port_);
  return Ok();
}

void WebService::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void WebService::Route() {
  Service& s = service_;
  auto post = [this](const char* path, Handler handler) {
    server_->Post(path, [path, handler](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      try {
        Result<std::string> reply = handler(req);
        if (reply) {
          body = std::move(reply).value();
        } else {
          spdlog::error("web: {} failed: {}", path, reply.error().message);
          res.status = 500;
          body = kServerError;
        }
      } catch (const std::exception& e) {
        // Nothing may escape into the server's thread pool.
        spdlog::error("web: {} failed: {}", path, e.what());
        res.status = 500;
        body = kServerError;
      }
      res.set_content(body, "text/plain; charset=utf-8");
    });
  };
  post("/rodorEZ_login_nowgg.php", [&s](const httplib::Request& r) {
    return s.SignIn(Field(r, "email"), Field(r, "password"), Field(r, "version"));
  });
  post("/rodorEZ_register.php", [&s](const httplib::Request& r) {
    return s.Register(Field(r, "username"), Field(r, "password"), Field(r, "email"), Field(r, "code"));
  });
  post("/rodorEZ_data.php", [&s](const httplib::Request& r) {
    return s.PlayerDataReply(Field(r, "email"), Field(r, "device_id"), Field(r, "session"));
  });
  post("/rodorEZ_chat.php", [&s](const httplib::Request& r) {
    return s.ChatReply(Field(r, "player_id"), Field(r, "message"), Field(r, "session"));
  });
  post("/rodorEZ_leaderboard.php", [&s](const httplib::Request&) { return s.LeaderboardReply(); });
  post("/rodorEZ_results.php", [&s](const httplib::Request&) { return s.ResultsReply(); });
  post("/rodorEZ_fetch_sudoku.php", [&s](const httplib::Request&) { return s.FetchSudokuReply(); });
  post("/rodorEZ_submit_sudoku.php", [&s](const httplib::Request& r) {
    std::vector<std::string> cells;
    for (int i = 0; i < 81; ++i) {
      std::string key = std::to_string(i);
      if (!r.has_param(key.c_str())) break;
      cells.push_back(r.get_param_value(key.c_str()));
    }
    return s.SubmitSudoku(Field(r, "difficulty"), Field(r, "player_id"), cells, Field(r, "session"));
  });
  post("/rodorEZ_ticket.php", [&s](const httplib::Request& r) {
    return s.Ticket(Field(r, "player_id"), Field(r, "type"), Field(r, "session"), Field(r, "award"));
  });
  post("/passwordcheck.php", [&s](const httplib::Request& r) {
    return s.PasswordCheck(Field(r, "email"), Field(r, "sessiontime"), Field(r, "password"));
  });
  post("/rodorEZ_delete.php", [&s](const httplib::Request& r) {
    return s.DeleteAccount(Field(r, "email"), Field(r, "sessiontime"), Field(r, "password"));
  });
  server_->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404) spdlog::warn("web: unknown path {}", req.path);
    // The client takes an empty body for a lost connection and posts the same form
    // again at once, without end: a refusal (413, 404, ...) must carry a word.
    if (res.body.empty()) res.set_content(std::string(kBadRequest), "text/plain; charset=utf-8");
  });
}

}  // namespace pd::devserver
