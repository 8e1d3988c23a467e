#include "devserver/link_server.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>

#include "devserver/io_pool.h"
#include "devserver/repeat_log.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"

namespace pd::devserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// The 8 bytes after the first set-up byte, as one number: what the echoed
// datagram is matched on.
uint64_t HelloToken(const wire::link_setup::ServerHello& h) {
  uint64_t t = 0;
  for (size_t i = 1; i < h.size(); ++i) t = (t << 8) | h[i];
  return t;
}

wire::link_setup::ServerHello HelloFor(uint64_t token) {
  wire::link_setup::ServerHello h{};
  h[0] = wire::link_setup::kServerHelloFirstByte;
  for (size_t i = h.size() - 1; i >= 1; --i) {
    h[i] = static_cast<uint8_t>(token);
    token >>= 8;
  }
  return h;
}

}  // namespace

// One connection. Everything but `closing` and `bound` is touched only on the
// connection's own loop: frames from other threads reach it through the loop's
// inbox, so its queue needs no lock.
struct LinkConn {
  // `loop` is declared before `socket`, so it is initialised first and reads the executor of `s`
  // before `s` is moved from; both timers then use `loop`. The cast holds because the socket was
  // accepted onto one of the pool's io_contexts. Reordering these members would break that.
  LinkConn(tcp::socket s, size_t loop_number, int64_t max_frame_bytes)
      : loop(static_cast<asio::io_context&>(s.get_executor().context())),
        loop_index(loop_number),
        socket(std::move(s)),
        setup_timer(loop),
        write_timer(loop),
        decoder(max_frame_bytes) {}

  asio::io_context& loop;
  size_t loop_index;
  tcp::socket socket;
  asio::steady_timer setup_timer;
  asio::steady_timer write_timer;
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
  std::vector<SharedFrame> queue;
  size_t queued_bytes = 0;  // queued and in flight
  std::vector<SharedFrame> in_flight;
  std::vector<asio::const_buffer> gather;
  bool writing = false;           // a gathered write is in flight
  bool drain_then_close = false;  // a graceful close waits for the writer
  std::string close_reason;
  uint64_t write_generation = 0;
  uint64_t batch_mark = 0;  // the inbox batch that last queued a frame here

  std::atomic<bool> closing{false};  // any thread: no more frames are taken
  bool bound = false;                // under the server's registry mutex
};

// Frames handed over to one loop by other threads, taken out in one batch: one
// wake-up of the loop however many frames and connections the batch holds.
struct Inbox {
  struct Item {
    std::shared_ptr<LinkConn> to;  // null: every bound connection of the loop
    SharedFrame frame;
  };
  std::mutex mutex;
  std::vector<Item> items;   // under mutex
  bool posted = false;       // under mutex: a drain is on its way
  std::vector<Item> taking;  // loop only
  uint64_t batch = 0;        // loop only
};

using BoundByLoop = std::vector<std::vector<std::shared_ptr<LinkConn>>>;

// Shared state of the server. Members are built in order and destroyed in reverse, so `pool` has
// to stay ahead of the acceptor, sockets, timers and registry, which all refer to its loops.
// `options` refers to the LinkServer's own copy, which is declared before `state_` and so outlives
// it.
struct LinkServer::State {
  State(const LinkOptions& o, LinkHandler* h)
      : options(o),
        handler(h),
        pool(o.threads),
        acceptor(pool.At(0)),
        datagrams(pool.At(0)),
        flush_timer(pool.At(0)),
        retry_timer(pool.At(0)),
        rng(std::random_device{}()),
        bound(std::make_shared<const BoundByLoop>(pool.size())) {
    for (size_t i = 0; i < pool.size(); ++i) inboxes.push_back(std::make_unique<Inbox>());
  }

  const LinkOptions& options;
  LinkHandler* handler;
  IoPool pool;
  tcp::acceptor acceptor;
  udp::socket datagrams;
  asio::steady_timer flush_timer;
  asio::steady_timer retry_timer;  // accept retries after running out of descriptors
  std::array<uint8_t, 64> datagram_buffer{};
  udp::endpoint datagram_from;
  std::mt19937_64 rng;  // acceptor loop only
  RepeatLog log;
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
  void OnAccepted(tcp::socket socket, size_t loop);
  void ReceiveDatagram();
  void OnDatagram(size_t n);
  void Flush();
  void StartSetup(const std::shared_ptr<LinkConn>& c);
  void CompleteSetup(const std::shared_ptr<LinkConn>& c);
  void Read(const std::shared_ptr<LinkConn>& c);
  void Dispatch(const std::shared_ptr<LinkConn>& c, wire::Frame& f);
  // Any thread: hands a frame to the connection's loop (to == null: to every
  // bound connection of loop `loop`).
  void Hand(size_t loop, std::shared_ptr<LinkConn> to, SharedFrame frame);
  void DrainInbox(size_t loop);  // loop
  // Loop: queues one frame; false (and the connection aborted) past its bound.
  bool Queue(const std::shared_ptr<LinkConn>& c, SharedFrame frame);
  // Loop: queues and starts the writer.
  void QueueAndWrite(const std::shared_ptr<LinkConn>& c, SharedFrame frame);
  void Write(const std::shared_ptr<LinkConn>& c);
  // From any thread: no more frames are taken and the connection ends on its loop.
  void Abort(const std::shared_ptr<LinkConn>& c, std::string reason);
  void End(const std::shared_ptr<LinkConn>& c, const std::string& reason);  // loop
  void RebuildBoundLocked();
  std::shared_ptr<LinkConn> Lookup(ConnectionId id) const;
};

LinkServer::LinkServer(LinkOptions options, LinkHandler* handler) : options_(std::move(options)) {
  // Stands in for a null handler, so callbacks can be made without a null check. Being static, it
  // outlives every server that uses it.
  static LinkHandler silent;
  state_ = std::make_unique<State>(options_, handler ? handler : &silent);
}

LinkServer::~LinkServer() {
  stop();
}

Result<void> LinkServer::start() {
  State& s = *state_;
  if (s.running.load()) return Fail("already running");
  error_code ec;
  auto address = asio::ip::make_address_v4(options_.address, ec);
  if (ec) return Fail(fmt::format("'{}' is not an IPv4 address", options_.address));
  // The client sends its set-up datagram to the port it connected to, so both
  // sockets take one number. Port 0 asks for any free one: the kernel picks the
  // TCP port and the datagram socket takes the same number; when another
  // program's datagram socket already holds it, another TCP port is tried.
  const int attempts = options_.port == 0 ? 20 : 1;
  for (int attempt = 1;; ++attempt) {
    error_code ignored;  // the reason is ec's, not the close's
    s.acceptor.open(tcp::v4(), ec);
    // A server restarted on the same address must not wait out TIME_WAIT.
    if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(tcp::endpoint(address, options_.port), ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      s.acceptor.close(ignored);
      return Fail(
          fmt::format("cannot listen on {}:{}: {}", options_.address, options_.port, ec.message()));
    }
    const uint16_t port = s.acceptor.local_endpoint(ignored).port();
    // No address reuse here: a datagram socket has no TIME_WAIT to wait out, and
    // with reuse a second socket on a port in use would share its datagrams.
    s.datagrams.open(udp::v4(), ec);
    if (!ec) s.datagrams.bind(udp::endpoint(address, port), ec);
    if (!ec) {
      port_ = port;
      break;
    }
    s.acceptor.close(ignored);
    s.datagrams.close(ignored);
    if (ec != asio::error::address_in_use || attempt >= attempts) {
      return Fail(fmt::format("cannot bind the datagram socket on {}:{}: {}", options_.address,
                              port, ec.message()));
    }
  }
  s.running.store(true);
  s.Accept();
  s.ReceiveDatagram();
  s.Flush();
  s.pool.Start();
  spdlog::info("game link: listening on {}:{} with {} loops", options_.address, port_,
               s.pool.size());
  return Ok();
}

void LinkServer::stop() {
  State& s = *state_;
  // The exchange lets one caller through; repeated calls, and a stop() without a successful start,
  // do nothing. Clearing the flag before the connections are listed matters too: OnAccepted checks
  // it under the registry mutex, so a new connection is either in that list or turned away.
  if (!s.running.exchange(false)) return;
  // Asio sockets and timers may not be used from two threads at once, so they are closed on the
  // loop that owns them.
  asio::post(s.pool.At(0), [&s] {
    error_code ec;
    s.acceptor.close(ec);
    s.datagrams.close(ec);
    s.flush_timer.cancel();
    s.retry_timer.cancel();
  });
  std::vector<std::shared_ptr<LinkConn>> all;
  {
    // Copies the list so that Abort is called without the registry lock held. The shared pointers
    // keep the connections valid even if they end in the meantime.
    std::lock_guard lock(s.mutex);
    for (auto& [id, c] : s.conns) all.push_back(c);
  }
  for (auto& c : all) s.Abort(c, "server stopping");
  {
    // Each connection ends on its loop and says so to the handler; a loop that
    // is stuck in a handler is not waited for without end.
    std::unique_lock lock(s.mutex);
    s.drained.wait_for(lock, std::chrono::seconds(2), [&s] { return s.conns.empty(); });
  }
  // Joining also waits for an on_disconnect still running, because End removes the connection from
  // `conns` before it calls the handler. After this no loop thread touches the registry, and what
  // the wait left behind can be dropped.
  s.pool.Stop();
  std::lock_guard lock(s.mutex);
  s.conns.clear();
  s.pending.clear();
  s.per_address.clear();
  s.bound = std::make_shared<const BoundByLoop>(s.pool.size());
  s.bound_total = 0;
}

void LinkServer::State::Accept() {
  // The loop is chosen before the accept because the new socket is created on that loop's
  // io_context and stays there. The completion handler itself runs on loop 0, so one accept is
  // outstanding at a time.
  const size_t loop = pool.NextIndex();
  acceptor.async_accept(pool.At(loop), [this, loop](error_code ec, tcp::socket socket) {
    if (!running.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      log.Warn("accept failed", "game link: accept failed: {}", ec.message());
      // Out of descriptors: wait a little instead of spinning on the same error.
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](error_code e) {
        if (!e) Accept();
      });
      return;
    }
    OnAccepted(std::move(socket), loop);
    Accept();
  });
}

void LinkServer::State::OnAccepted(tcp::socket socket, size_t loop) {
  accepted.fetch_add(1, std::memory_order_relaxed);
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec || !remote.address().is_v4()) return;  // gone already
  const uint32_t ip = remote.address().to_v4().to_uint();
  auto refuse = [&](const char* why, size_t limit) {
    refused.fetch_add(1, std::memory_order_relaxed);
    log.Warn("connection refused", "game link: refused a connection from {}: {} ({})",
             remote.address().to_string(), why, limit);
    socket.close(ec);
  };
  std::shared_ptr<LinkConn> c;
  {
    std::lock_guard lock(mutex);
    if (!running.load()) {
      socket.close(ec);
      return;
    }
    if (conns.size() >= options.max_connections)
      return refuse("connection limit", options.max_connections);
    auto known = per_address.find(ip);
    const AddressCount seen = known == per_address.end() ? AddressCount{} : known->second;
    if (seen.total >= options.max_per_address)
      return refuse("connections per address", options.max_per_address);
    if (seen.unbound >= options.max_unbound_per_address) {
      return refuse("connections bound to no player per address", options.max_unbound_per_address);
    }
    AddressCount& count = per_address[ip];
    c = std::make_shared<LinkConn>(std::move(socket), loop, options.max_frame_bytes);
    do {
      c->id = next_id++;
    } while (c->id == 0 || conns.count(c->id));
    c->client_id = static_cast<uint16_t>(c->id);
    c->ip = ip;
    c->ip_text = remote.address().to_string();
    do {
      c->token = rng();
    } while (pending.count(c->token));
    c->hello = HelloFor(c->token);
    ++count.total;
    ++count.unbound;
    conns[c->id] = c;
    pending[c->token] = c;
  }
  asio::post(c->loop, [this, c] { StartSetup(c); });
}

void LinkServer::State::StartSetup(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  error_code ec;
  if (options.tcp_nodelay) c->socket.set_option(tcp::no_delay(true), ec);
  if (options.send_buffer_bytes > 0)
    c->socket.set_option(asio::socket_base::send_buffer_size(options.send_buffer_bytes), ec);
  asio::async_write(c->socket, asio::buffer(c->hello), [this, c](error_code e, size_t) {
    if (e) End(c, "set-up bytes not sent: " + e.message());
  });
  c->setup_timer.expires_after(options.setup_timeout);
  c->setup_timer.async_wait([this, c](error_code e) {
    if (e || c->set_up || c->ended) return;
    log.Info("set-up timed out",
             "game link: connection {} from {} did not echo the set-up bytes in time; closed",
             c->id, c->ip_text);
    End(c, "the client did not echo the set-up bytes in time");
  });
}

void LinkServer::State::ReceiveDatagram() {
  datagrams.async_receive_from(asio::buffer(datagram_buffer), datagram_from,
                               [this](error_code ec, size_t n) {
                                 if (!running.load() || ec == asio::error::operation_aborted)
                                   return;
                                 if (!ec) OnDatagram(n);
                                 ReceiveDatagram();
                               });
}

void LinkServer::State::OnDatagram(size_t n) {
  auto hello =
      wire::link_setup::ParseEchoedHello(std::span<const uint8_t>(datagram_buffer.data(), n));
  const std::string from = datagram_from.address().to_string();
  if (!hello) {
    stray.fetch_add(1, std::memory_order_relaxed);
    log.Warn("stray datagram", "game link: stray datagram of {} bytes from {} ignored", n, from);
    return;
  }
  std::shared_ptr<LinkConn> c;
  {
    std::lock_guard lock(mutex);
    auto it = pending.find(HelloToken(*hello));
    // The echo must come from the address of the TCP client it names.
    if (it != pending.end() && datagram_from.address().is_v4()) {
      auto candidate = it->second.lock();
      if (candidate && candidate->ip == datagram_from.address().to_v4().to_uint()) {
        c = std::move(candidate);
        pending.erase(it);
      }
    }
  }
  if (!c) {
    stray.fetch_add(1, std::memory_order_relaxed);
    log.Warn("unmatched datagram", "game link: datagram from {} matches no connection in set-up",
             from);
    return;
  }
  const uint8_t ack = wire::link_setup::kDatagramAck;
  error_code ec;
  datagrams.send_to(asio::buffer(&ack, 1), datagram_from, 0, ec);
  if (ec) log.Warn("ack failed", "game link: datagram answer to {} failed: {}", from, ec.message());
  asio::post(c->loop, [this, c] { CompleteSetup(c); });
}

void LinkServer::State::CompleteSetup(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  c->setup_timer.cancel();
  const uint8_t id[2] = {static_cast<uint8_t>(c->client_id >> 8),
                         static_cast<uint8_t>(c->client_id)};
  QueueAndWrite(c, std::make_shared<const std::vector<uint8_t>>(
                       wire::EncodeFrame(wire::kFlagCommand, wire::kCommandClientId, id)));
  c->set_up = true;
  handler->on_connect(c->id, c->client_id);
  Read(c);
}

void LinkServer::State::Read(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  c->socket.async_read_some(asio::buffer(c->read_buffer), [this, c](error_code ec, size_t n) {
    if (c->ended) return;
    if (ec) {
      if (ec == asio::error::eof)
        End(c, c->decoder.mid_frame() ? "closed in the middle of a frame" : "closed");
      else
        End(c, "read failed: " + ec.message());
      return;
    }
    const bool well_formed =
        c->decoder.Feed(std::span<const uint8_t>(c->read_buffer.data(), n)).ok();
    // Frames completed before a break in the same read are whole: they are handled first.
    while (auto f = c->decoder.Next()) {
      if (c->ended) return;
      Dispatch(c, *f);
    }
    if (!well_formed) {
      log.Warn("malformed stream", "game link: connection {} from {}: {}; closing it", c->id,
               c->ip_text, c->decoder.error());
      End(c, c->decoder.error());
      return;
    }
    Read(c);
  });
}

void LinkServer::State::Dispatch(const std::shared_ptr<LinkConn>& c, wire::Frame& f) {
  if (f.is_application()) {
    handler->on_message(c->id, f.tag, f.payload);
  } else if (f.is_probe() && f.payload.size() >= 2) {
    const uint8_t code[2] = {f.payload[0], f.payload[1]};
    QueueAndWrite(c, std::make_shared<const std::vector<uint8_t>>(wire::EncodeFrame(
                         wire::kFlagProbe | wire::kFlagProbeAnswer, f.tag, code)));
  } else if (!f.is_probe_answer()) {
    log.Warn("frame flags", "game link: connection {}: frame with flags {:#04x} ignored", c->id,
             f.flags);
  }
}

void LinkServer::State::Hand(size_t loop, std::shared_ptr<LinkConn> to, SharedFrame frame) {
  Inbox& inbox = *inboxes[loop];
  {
    std::lock_guard lock(inbox.mutex);
    inbox.items.push_back(Inbox::Item{std::move(to), std::move(frame)});
    // A drain already on its way will take this item too. Only the first item after a drain posts
    // a new one, so 100 frames handed over before the loop gets to them cost one wake-up.
    if (inbox.posted) return;
    inbox.posted = true;
  }
  asio::post(pool.At(loop), [this, loop] { DrainInbox(loop); });
}

void LinkServer::State::DrainInbox(size_t loop) {
  Inbox& inbox = *inboxes[loop];
  {
    std::lock_guard lock(inbox.mutex);
    // The swap and the reset of `posted` share one lock: an item added later sees false and posts
    // its own drain, so none is stranded. Handling the batch outside the lock leaves senders free
    // to add more.
    inbox.taking.swap(inbox.items);
    inbox.posted = false;
  }
  std::shared_ptr<const BoundByLoop> targets;
  {
    std::lock_guard lock(mutex);
    // The targets of a fan-out are those bound when the batch is drained, not when the frame was
    // handed over. The snapshot is not modified after it is published, so it can be walked without
    // the lock.
    targets = bound;
  }
  const uint64_t batch = ++inbox.batch;
  std::vector<std::shared_ptr<LinkConn>> touched;
  auto queue_one = [&](const std::shared_ptr<LinkConn>& c, const SharedFrame& frame) {
    if (c->ended || !Queue(c, frame)) return;
    // Lists a connection once per batch, however many frames it got. The batch number is
    // incremented before use and so starts at 1, which a fresh mark of 0 cannot equal.
    if (c->batch_mark != batch) {
      c->batch_mark = batch;
      touched.push_back(c);
    }
  };
  for (auto& item : inbox.taking) {
    if (item.to) {
      queue_one(item.to, item.frame);
    } else {
      for (const auto& c : (*targets)[loop]) queue_one(c, item.frame);
    }
  }
  inbox.taking.clear();
  // Each connection's writer starts once, with everything this batch gave it.
  for (const auto& c : touched) {
    if (!c->writing) Write(c);
  }
}

bool LinkServer::State::Queue(const std::shared_ptr<LinkConn>& c, SharedFrame frame) {
  // Frames handed over before a close still go out; none after it.
  if (c->drain_then_close) return false;
  if (c->queued_bytes + frame->size() > options.max_queued_bytes) {
    slow_readers.fetch_add(1, std::memory_order_relaxed);
    log.Warn("slow reader",
             "game link: connection {} from {} leaves {} bytes unread; disconnecting it", c->id,
             c->ip_text, c->queued_bytes);
    End(c, "its outgoing queue is full: the client does not read");
    return false;
  }
  c->queued_bytes += frame->size();
  c->queue.push_back(std::move(frame));
  return true;
}

void LinkServer::State::QueueAndWrite(const std::shared_ptr<LinkConn>& c, SharedFrame frame) {
  if (Queue(c, std::move(frame)) && !c->writing) Write(c);
}

void LinkServer::State::Write(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  if (c->queue.empty()) {
    c->writing = false;
    // A graceful close: everything queued before it has gone out.
    if (c->drain_then_close) End(c, c->close_reason);
    return;
  }
  c->writing = true;
  c->in_flight.swap(c->queue);
  c->gather.clear();
  for (const auto& f : c->in_flight) c->gather.push_back(asio::buffer(*f));
  const uint64_t generation = ++c->write_generation;
  c->write_timer.expires_after(options.write_timeout);
  c->write_timer.async_wait([this, c, generation](error_code e) {
    if (e || c->ended || generation != c->write_generation) return;
    log.Warn("write timeout",
             "game link: connection {} from {} took no data for {} ms; disconnecting it", c->id,
             c->ip_text, options.write_timeout.count());
    End(c, "a write was not taken in time");
  });
  // One gathered write (writev) of everything queued since the last one.
  asio::async_write(c->socket, c->gather, [this, c](error_code ec, size_t written) {
    ++c->write_generation;  // the timer of this write no longer applies
    c->write_timer.cancel();
    if (c->ended) return;
    if (ec) {
      End(c, "write failed: " + ec.message());
      return;
    }
    c->queued_bytes -= std::min(c->queued_bytes, written);
    c->in_flight.clear();
    Write(c);
  });
}

void LinkServer::State::Abort(const std::shared_ptr<LinkConn>& c, std::string reason) {
  // Set at once, so senders are refused before the posted End has run. Unlike close(), this drops
  // whatever is still queued.
  c->closing.store(true);
  asio::post(c->loop, [this, c, reason = std::move(reason)] { End(c, reason); });
}

// The single way out, for errors, timeouts, limits and closes alike. Setting `ended` first makes
// further calls return, and closing the socket makes outstanding operations complete with errors,
// whose handlers then see the flag.
void LinkServer::State::End(const std::shared_ptr<LinkConn>& c, const std::string& reason) {
  if (c->ended) return;
  c->ended = true;
  c->closing.store(true);
  c->queue.clear();
  c->queued_bytes = 0;
  error_code ec;
  c->setup_timer.cancel();
  c->write_timer.cancel();
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  {
    std::lock_guard lock(mutex);
    conns.erase(c->id);
    pending.erase(c->token);
    auto it = per_address.find(c->ip);
    if (it != per_address.end()) {
      --it->second.total;
      // `bound` decides which count this connection is still part of; set_bound changes both under
      // the same mutex, so the unbound count is not reduced twice.
      if (!c->bound) --it->second.unbound;
      if (it->second.total == 0) per_address.erase(it);
    }
    if (c->bound) {
      c->bound = false;
      RebuildBoundLocked();
    }
  }
  drained.notify_all();
  spdlog::debug("game link: connection {} ended: {}", c->id, reason);
  // Called without the registry lock, because the handler may call operations that take that
  // mutex. A connection that ends during set-up is not reported, as it had no on_connect.
  if (c->set_up) handler->on_disconnect(c->id, reason);
}

void LinkServer::State::RebuildBoundLocked() {
  // Builds a new table instead of changing the current one, since a drain or fan-out may still be
  // walking it. Each change of the bound set therefore costs a pass over all connections.
  auto next = std::make_shared<BoundByLoop>(pool.size());
  size_t total = 0;
  for (auto& [id, c] : conns) {
    if (!c->bound) continue;
    (*next)[c->loop_index].push_back(c);
    ++total;
  }
  bound = std::move(next);
  bound_total = total;
}

void LinkServer::State::Flush() {
  log.Flush();
  flush_timer.expires_after(std::chrono::seconds(1));
  flush_timer.async_wait([this](error_code e) {
    if (!e && running.load()) Flush();
  });
}

std::shared_ptr<LinkConn> LinkServer::State::Lookup(ConnectionId id) const {
  std::lock_guard lock(mutex);
  auto it = conns.find(id);
  return it == conns.end() ? nullptr : it->second;
}

SharedFrame LinkServer::Encode(uint16_t tag, std::span<const uint8_t> payload) {
  return std::make_shared<const std::vector<uint8_t>>(wire::EncodeMessage(tag, payload));
}

bool LinkServer::send(ConnectionId connection, SharedFrame frame) {
  auto c = state_->Lookup(connection);
  if (!c || c->closing.load()) return false;
  // Read before the call: the order in which arguments are evaluated is unspecified, so `c` might
  // already be moved from. True means the frame was handed to the loop; the queue limit is applied
  // there.
  const size_t loop = c->loop_index;
  state_->Hand(loop, std::move(c), std::move(frame));
  return true;
}

bool LinkServer::send(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload) {
  return send(connection, Encode(tag, payload));
}

size_t LinkServer::send_to_bound(const SharedFrame& frame) {
  std::shared_ptr<const BoundByLoop> targets;
  size_t total = 0;
  {
    std::lock_guard lock(state_->mutex);
    targets = state_->bound;
    total = state_->bound_total;
  }
  for (size_t loop = 0; loop < targets->size(); ++loop) {
    // Posts one item per loop rather than one per connection, and loops with nobody bound are not
    // woken. `total` was read under the same lock as the table, so the two agree.
    if (!(*targets)[loop].empty()) state_->Hand(loop, nullptr, frame);
  }
  return total;
}

void LinkServer::set_bound(ConnectionId connection, bool bound) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.conns.find(connection);
  if (it == s.conns.end() || it->second->bound == bound) return;
  it->second->bound = bound;
  auto count = s.per_address.find(it->second->ip);
  if (count != s.per_address.end()) {
    if (bound)
      --count->second.unbound;
    else
      ++count->second.unbound;
  }
  s.RebuildBoundLocked();
}

void LinkServer::close(ConnectionId connection, std::string reason) {
  auto c = state_->Lookup(connection);
  if (!c || c->closing.exchange(true)) return;
  // Behind every frame already handed to the loop.
  const size_t loop = c->loop_index;
  asio::post(state_->pool.At(loop),
             [s = state_.get(), c, loop, reason = std::move(reason)]() mutable {
               s->DrainInbox(loop);
               if (c->ended) return;
               c->drain_then_close = true;
               c->close_reason = std::move(reason);
               if (!c->writing) s->End(c, c->close_reason);
             });
}

size_t LinkServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->conns.size();
}

size_t LinkServer::bound_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->bound_total;
}

LinkStats LinkServer::stats() const {
  const State& s = *state_;
  // The counters are read one by one without a lock, so the figures may be from slightly different
  // moments.
  return LinkStats{s.accepted.load(), s.refused.load(), s.slow_readers.load(), s.stray.load()};
}

}  // namespace pd::devserver
