// The inside of LinkServer (link_server.h), shared by its two files:
// link_server.cpp (the server's operations, accepting and the connection set-up)
// and link_frames.cpp (reading, queueing and writing the frames of a set-up
// connection). Nothing else includes it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "devserver/common/repeat_log.h"
#include "devserver/doors/io_pool.h"
#include "devserver/doors/link_server.h"
#include "devserver/doors/proxy_protocol.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"

namespace pd::devserver::doors {

using WebSocket =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>>;

// The browser's link: the WebSocket and the upgrade request it answers.
struct WebSocketLink {
  WebSocket ws;
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::flat_buffer buffer;
};

// One connection. Everything but `closing` and `bound` is touched only on the
// connection's own loop: frames from other threads reach it through the loop's
// inbox, so its queue needs no lock.
struct LinkConn {
  LinkConn(boost::asio::ip::tcp::socket s, size_t loop_number, int64_t max_frame_bytes)
      : loop(static_cast<boost::asio::io_context&>(s.get_executor().context())),
        loop_index(loop_number),
        socket(std::move(s)),
        setup_timer(loop),
        write_timer(loop),
        decoder(max_frame_bytes) {}

  boost::asio::io_context& loop;
  size_t loop_index;
  boost::asio::ip::tcp::socket socket;  // a TCP link's
  std::unique_ptr<WebSocketLink> link;  // a WebSocket link's (then `socket` is unused)
  boost::asio::steady_timer setup_timer;
  boost::asio::steady_timer write_timer;
  ConnectionId id = 0;
  uint16_t client_id = 0;
  uint32_t ip = 0;  // IPv4, host order
  std::string ip_text;
  uint64_t token = 0;
  wire::link_setup::ServerHello hello{};

  bool set_up = false;
  bool ended = false;
  wire::FrameDecoder decoder;
  std::vector<uint8_t> read_buffer = std::vector<uint8_t>(4 * 1024);
  // The frames' bytes waiting for the loop turn's flush, and those of the send
  // the socket has not taken whole yet (from `sent` on). Copied rather than
  // shared: a copy of a few dozen bytes costs less than every recipient on
  // every loop counting references to one frame.
  std::vector<uint8_t> pending;
  std::vector<uint8_t> sending;
  size_t sent = 0;
  bool flush_due = false;         // on its loop's list for the turn's flush
  bool writing = false;           // waiting for the socket to take more
  bool drain_then_close = false;  // a graceful close waits for the writer
  std::string close_reason;
  uint64_t write_generation = 0;

  size_t queued_bytes() const { return pending.size() + (sending.size() - sent); }

  std::atomic<bool> closing{false};  // any thread: no more frames are taken
  bool bound = false;                // under the server's registry mutex
};

// Frames handed over to one loop by other threads, taken out in one batch: one
// wake-up of the loop however many frames and connections the batch holds. The
// loop's flush goes with it: every connection that was given bytes during a
// turn of the loop is written once, with one send, at the end of that turn.
struct Inbox {
  struct Item {
    std::shared_ptr<LinkConn> to;  // null: every bound connection of the loop
    SharedFrame frame;
  };
  std::mutex mutex;
  std::vector<Item> items;   // under mutex
  bool posted = false;       // under mutex: a drain is on its way
  std::vector<Item> taking;  // loop only

  // Loop only.
  std::vector<std::shared_ptr<LinkConn>> flush;  // connections given bytes this turn
  std::vector<std::shared_ptr<LinkConn>> flushing;
  bool flush_posted = false;
  // Written by the loop only, read by stats().
  std::atomic<uint64_t> frames{0};  // frames queued for a connection
  std::atomic<uint64_t> sends{0};   // sends made for them
};

using BoundByLoop = std::vector<std::vector<std::shared_ptr<LinkConn>>>;

// A datagram socket with the buffer and sender of its one receive in flight.
struct DatagramSocket {
  explicit DatagramSocket(boost::asio::io_context& loop) : socket(loop) {}
  boost::asio::ip::udp::socket socket;
  std::array<uint8_t, 64> buffer{};
  boost::asio::ip::udp::endpoint from;
};

// A connection from a balancer, while its PROXY header is read.
struct ProxiedAccept {
  ProxiedAccept(boost::asio::ip::tcp::socket s, size_t l)
      : socket(std::move(s)), loop(l), timer(socket.get_executor()) {}
  boost::asio::ip::tcp::socket socket;
  size_t loop;
  boost::asio::steady_timer timer;
  std::array<uint8_t, kProxyHeaderMaxBytes> header{};
  size_t length = 0;
  bool done = false;
};

struct LinkServer::State {
  State(const LinkOptions& o, LinkHandler* h)
      : options(o),
        handler(h),
        pool(o.threads),
        acceptor(pool.At(0)),
        datagrams(pool.At(0)),
        balancer_datagrams(pool.At(0)),
        flush_timer(pool.At(0)),
        retry_timer(pool.At(0)),
        rng(std::random_device{}()),
        bound(std::make_shared<const BoundByLoop>(pool.size())) {
    for (size_t i = 0; i < pool.size(); ++i) inboxes.push_back(std::make_unique<Inbox>());
  }

  const LinkOptions& options;
  LinkHandler* handler;
  IoPool pool;
  boost::asio::ip::tcp::acceptor acceptor;
  DatagramSocket datagrams;
  DatagramSocket balancer_datagrams;  // open only with options.balancer_datagram_address
  boost::asio::steady_timer flush_timer;
  boost::asio::steady_timer retry_timer;  // accept retries after running out of descriptors
  std::mt19937_64 rng;                    // under mutex (Admit)
  common::RepeatLog log;
  std::atomic<bool> running{false};

  mutable std::mutex mutex;  // the registry: everything below
  std::condition_variable drained;
  std::unordered_map<ConnectionId, std::shared_ptr<LinkConn>> conns;
  struct AddressCount {
    size_t total = 0;
    size_t unbound = 0;
  };
  std::unordered_map<uint32_t, AddressCount> per_address;
  std::unordered_map<uint64_t, std::weak_ptr<LinkConn>> pending;  // set-ups awaiting their datagram
  // The bound connections of each loop, rebuilt whenever the bound set changes,
  // so that a fan-out reads it without holding the registry while it queues.
  std::shared_ptr<const BoundByLoop> bound;
  size_t bound_total = 0;
  ConnectionId next_id = 1;
  std::vector<std::unique_ptr<Inbox>> inboxes;  // one per loop

  std::atomic<uint64_t> accepted{0}, refused{0}, slow_readers{0}, stray{0};

  void Accept();
  // `ip` and `ip_text`: the client's, from a balancer's PROXY header; or nullopt
  // for the socket's own peer.
  void OnAccepted(boost::asio::ip::tcp::socket socket, size_t loop,
                  std::optional<uint32_t> ip = std::nullopt, std::string ip_text = {});
  void ReadProxyHeader(std::shared_ptr<ProxiedAccept> p);
  void ProxyHeaderRead(const std::shared_ptr<ProxiedAccept>& p);
  // Counts `c` against the connection limits and registers it; false (logged)
  // when a limit refuses it. Any thread.
  bool Admit(const std::shared_ptr<LinkConn>& c, uint32_t ip, std::string ip_text);
  void StartWebSocket(const std::shared_ptr<LinkConn>& c);
  void ReceiveDatagram(DatagramSocket& d);
  void OnDatagram(DatagramSocket& d, size_t n);
  void Flush();
  void StartSetup(const std::shared_ptr<LinkConn>& c);
  void CompleteSetup(const std::shared_ptr<LinkConn>& c);
  void Read(const std::shared_ptr<LinkConn>& c);
  // After a read was fed to the decoder: its whole frames handled, the link
  // closed when the stream broke (`kind` names it in the log), else read on.
  void HandleFed(const std::shared_ptr<LinkConn>& c, bool well_formed, const char* kind);
  void Dispatch(const std::shared_ptr<LinkConn>& c, wire::Frame& f);
  // Any thread: hands a frame to the connection's loop (to == null: to every
  // bound connection of loop `loop`).
  void Hand(size_t loop, std::shared_ptr<LinkConn> to, SharedFrame frame);
  void DrainInbox(size_t loop);  // loop
  // Loop: queues one frame for the turn's flush; false (and the connection
  // aborted) past its bound.
  bool Queue(const std::shared_ptr<LinkConn>& c, std::span<const uint8_t> frame);
  // Loop: writes every connection given bytes since the last flush.
  void FlushLoop(size_t loop);
  // Loop: sends what is queued, as much as the socket takes now; the rest when
  // the socket can take more (within write_timeout).
  void Write(const std::shared_ptr<LinkConn>& c);
  void AwaitWritable(const std::shared_ptr<LinkConn>& c);
  // A WebSocket's: what is queued goes out as one message.
  void WriteMessage(const std::shared_ptr<LinkConn>& c);
  void ArmWriteTimer(const std::shared_ptr<LinkConn>& c);
  // From any thread: no more frames are taken and the connection ends on its loop.
  void Abort(const std::shared_ptr<LinkConn>& c, std::string reason);
  void End(const std::shared_ptr<LinkConn>& c, const std::string& reason);  // loop
  void RebuildBoundLocked();
  std::shared_ptr<LinkConn> Lookup(ConnectionId id) const;
};

}  // namespace pd::devserver::doors
