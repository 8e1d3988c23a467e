// A connection that asked the web service to become a WebSocket: the TLS stream
// with its upgrade request still unanswered, handed from the HTTPS front door to
// whoever takes it (the game link's WebSocket door). Only the devserver's
// servers include this; it brings Boost.Beast.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>

namespace pd::devserver::doors {

struct UpgradedStream {
  boost::beast::ssl_stream<boost::asio::ip::tcp::socket> stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  std::string remote_address;  // the client's IP address as text
};

}  // namespace pd::devserver::doors
