// A loopback HTTPS server for the web client's integration tests: cpp-httplib on
// 127.0.0.1 with a port the system picks, a CA made for the test run, and
// scripted answers to POSTs. It can also present a self-signed certificate that
// the test CA does not vouch for, to check that the client refuses it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/web_client.h"

namespace httplib {
class SSLServer;
}

namespace pd::testing {

// One POST as the server saw it.
struct ReceivedPost {
  std::string path;
  std::string content_type;
  std::string body;     // raw, still URL-encoded
  wire::Form form;      // decoded fields, in order
  int remote_port = 0;  // the client's side of the connection
};

struct HttpsReply {
  int status = 200;
  std::string body;
  // Faults of a hostile or broken server: the whole length is announced, but
  // only the first `cut_after` bytes of the body are sent before the connection
  // drops; or the body goes out in pieces of `piece_bytes` with `pause` after each.
  size_t cut_after = std::string::npos;
  size_t piece_bytes = 0;
  std::chrono::milliseconds pause{0};
};

// Decodes an application/x-www-form-urlencoded body ("+" and %XX escapes).
wire::Form ParseFormBody(std::string_view body);

class HttpsTestServer {
 public:
  enum class Certificate {
    kTrusted,     // signed by the test CA (ca_file())
    kSelfSigned,  // signed by itself: a client trusting ca_file() must refuse it
  };
  using Handler = std::function<HttpsReply(const ReceivedPost&)>;

  explicit HttpsTestServer(Certificate certificate = Certificate::kTrusted);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // False when the certificates or the listening socket could not be made;
  // error() says why.
  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (the server certificate names 127.0.0.1 and localhost).
  std::string base_url() const;
  // The test CA's certificate: the client's CA file.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Answers POSTs to `path`; may be called while the server runs. Handlers run
  // on the server's threads. A path with no handler gets 404 with an empty body.
  void OnPost(const std::string& path, Handler handler);
  // Every POST received so far, in arrival order.
  std::vector<ReceivedPost> received() const;
  // The client ports of the HEAD requests received so far (answered 404).
  std::vector<int> head_ports() const;
  // Requests (POST and HEAD) whose whole answer has been written, so far.
  size_t answered() const;
  // Whether every request so far has been answered and the client on
  // `client_port` has read everything written to it: a test waits for this
  // instead of sleeping when the client must have taken a reply before it goes on.
  bool ClientHasReadAll(int client_port) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::string error_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<ReceivedPost> received_;
  std::vector<int> head_ports_;
  size_t answered_ = 0;
};

}  // namespace pd::testing
