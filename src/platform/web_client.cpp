#include "platform/web_client.h"

namespace pd {

std::string UrlEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string EncodeForm(const Form& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body.push_back('&');
    body += UrlEncode(name);
    body.push_back('=');
    body += UrlEncode(value);
  }
  return body;
}

ExternalAwait<WebResult> WebClient::Post(std::string url, Form form) {
  ExternalAwait<WebResult> a;
  WebTransport* transport = transport_;
  auto id = std::make_shared<uint64_t>(0);
  a.start = [transport, id, url = std::move(url), form = std::move(form)](
                std::function<void(WebResult)> done) mutable {
    *id = transport->Post(WebRequest{std::move(url), std::move(form)}, std::move(done));
  };
  // A task that ends with its owner aborts its request: the reply is never handled.
  a.cancel = [transport, id] { transport->Cancel(*id); };
  return a;
}

}  // namespace pd
