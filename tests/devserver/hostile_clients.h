// Clients that behave as the client never does, for the hostile-client tests: a
// TLS connection written by hand, a game connection made with raw sockets from
// a chosen source address, and a log sink that counts what is written.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "support/wait.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"
#include "wire/link_token.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::devserver::testing {

// A TLS connection to the web service, written to by hand.
class RawTls {
 public:
  RawTls(boost::asio::io_context& io, boost::asio::ssl::context& tls) : stream_(io, tls) {}

  bool Connect(const std::string& ip, int port) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(ip),
                                      static_cast<uint16_t>(port));
    stream_.next_layer().connect(at, ec);
    if (ec) return false;
    // A write the server no longer takes fails instead of hanging the test.
    timeval bound{5, 0};
    ::setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound,
                 sizeof bound);
    ::setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound,
                 sizeof bound);
    stream_.handshake(boost::asio::ssl::stream_base::client, ec);
    return !ec;
  }
  // False once the server has closed or reset the connection.
  bool Write(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // What the server answers before it closes (up to `limit` bytes).
  std::string ReadSome(size_t limit = 4096) {
    std::string out(limit, '\0');
    boost::system::error_code ec;
    size_t n = stream_.read_some(boost::asio::buffer(out), ec);
    out.resize(ec && n == 0 ? 0 : n);
    return out;
  }

 private:
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// A game connection from raw sockets bound to `source`, so that one test can be
// many addresses.
class RawLink {
 public:
  RawLink() = default;
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;
  ~RawLink() { Close(); }

  // Opens the TCP connection to server:port; with `setup`, also runs the set-up
  // (each of its waits bounded by pd::testing::kPatience). Fails when the server
  // refused it (closed at once) or the set-up failed, saying which.
  Result<void> Open(const std::string& source, const std::string& server, uint16_t port, bool setup,
                    int receive_buffer = 0) {
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp_ < 0) return Fail("no socket");
    if (receive_buffer > 0)
      ::setsockopt(tcp_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in from = Address(source, 0), to = Address(server, port);
    if (::bind(tcp_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(tcp_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      return Fail("no connection");
    }
    if (!setup) return Ok();
    const double wait_s = std::chrono::duration<double>(pd::testing::kPatience).count();
    auto hello = wire::link_setup::ReceiveServerHello(tcp_, wait_s);
    if (!hello) return Fail(hello.error().message);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(udp);
      return Fail("no datagram socket");
    }
    auto acked = wire::link_setup::EchoHelloAndAwaitAck(udp, *hello, wait_s);
    ::close(udp);
    return acked;
  }
  bool SetName(const std::string& email, const std::string& session, const std::string& device) {
    wire::PayloadWriter w;
    // The link names the session by its link token, as the client sends it.
    w.WriteString(email).WriteString("1.0.0").WriteString(device).WriteString(
        wire::LinkToken(session));
    const auto frame = wire::EncodeMessage(wire::Tags::SET_NAME, w.bytes());
    return ::send(tcp_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  void Close() {
    if (tcp_ >= 0) ::close(tcp_);
    tcp_ = -1;
  }
  int fd() const { return tcp_; }

  static sockaddr_in Address(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  }

 private:
  int tcp_ = -1;
};

// Counts (and keeps the start of) every log line while it is installed as the
// default logger. Install it before the servers start and drop it after they
// stop: spdlog's default logger must not change while other threads log.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  size_t bytes() const { return sink_->bytes.load(); }
  std::string text() const {
    std::lock_guard lock(sink_->kept_mutex);
    return sink_->kept;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::atomic<size_t> bytes{0};
    mutable std::mutex kept_mutex;
    std::string kept;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t out;
      formatter_->format(msg, out);
      bytes += out.size();
      std::lock_guard lock(kept_mutex);
      if (kept.size() < 64 * 1024) kept.append(out.data(), out.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

// The largest resident size since the last call, in bytes (Linux's peak counter
// reset through clear_refs).
inline size_t PeakResidentBytes(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Tests that hold a thousand sockets need more than the usual 1024 descriptors.
inline void RaiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace pd::devserver::testing
