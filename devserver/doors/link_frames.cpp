// A set-up connection's frames: read and handed to the handler, queued from any
// thread through the loop's inbox, written once per loop turn with one send of
// everything queued for the connection, and the end of the connection.
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <cstring>

#include "devserver/doors/link_state.h"

namespace pd::devserver::doors {

using namespace pd::devserver::common;

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

// Keeps a single read outstanding: HandleFed calls back here after a good read, while a read error
// or a malformed stream ends the chain through End. The lambdas hold c, so the connection and its
// buffer outlive the wait even when conns has already dropped it.
void LinkServer::State::Read(const std::shared_ptr<LinkConn>& c) {
  if (c->ended) return;
  if (c->link) {
    c->link->ws.async_read(c->link->buffer, [this, c](error_code ec, size_t) {
      if (c->ended) return;
      if (ec) {
        if (ec == beast::websocket::error::closed)
          End(c, c->decoder.mid_frame() ? "closed in the middle of a frame" : "closed");
        else
          End(c, "read failed: " + ec.message());
        return;
      }
      auto data = c->link->buffer.cdata();
      const bool well_formed =
          c->decoder
              .Feed(std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()))
              .ok();
      // async_read appends to this buffer, so bytes left in it would be fed to the decoder again
      // with the next message.
      c->link->buffer.consume(c->link->buffer.size());
      HandleFed(c, well_formed, "WebSocket");
    });
    return;
  }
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
    HandleFed(c, well_formed, "connection");
  });
}

void LinkServer::State::HandleFed(const std::shared_ptr<LinkConn>& c, bool well_formed,
                                  const char* kind) {
  // Frames completed before a break in the same read are whole: they are handled first.
  while (auto f = c->decoder.Next()) {
    // Dispatch can end the connection, as when a probe's answer overflows the queue; the frames
    // behind it are then dropped.
    if (c->ended) return;
    Dispatch(c, *f);
  }
  if (!well_formed) {
    log.Warn("malformed stream", "game link: {} {} from {}: {}; closing it", kind, c->id,
             c->ip_text, c->decoder.error());
    End(c, c->decoder.error());
    return;
  }
  Read(c);
}

void LinkServer::State::Dispatch(const std::shared_ptr<LinkConn>& c, wire::Frame& f) {
  if (f.is_application()) {
    handler->on_message(c->id, f.tag, f.payload);
  } else if (f.is_probe() && f.payload.size() >= 2) {
    // The answer carries the probe's own tag and the first two bytes of its payload, whatever
    // follows them.
    const uint8_t code[2] = {f.payload[0], f.payload[1]};
    Queue(c, wire::EncodeFrame(wire::kFlagProbe | wire::kFlagProbeAnswer, f.tag, code));
  } else if (!f.is_probe_answer()) {
    log.Warn("frame flags", "game link: connection {}: frame with flags {:#04x} ignored", c->id,
             f.flags);
  }
}

// A null `to` addresses the bound connections of this loop. Only the call that finds `posted`
// false posts a drain: of three frames handed over in a burst, the first posts and the other two
// ride along.
void LinkServer::State::Hand(size_t loop, std::shared_ptr<LinkConn> to, SharedFrame frame) {
  Inbox& inbox = *inboxes[loop];
  {
    std::lock_guard lock(inbox.mutex);
    inbox.items.push_back(Inbox::Item{std::move(to), std::move(frame)});
    if (inbox.posted) return;
    inbox.posted = true;
  }
  asio::post(pool.At(loop), [this, loop] { DrainInbox(loop); });
}

void LinkServer::State::DrainInbox(size_t loop) {
  Inbox& inbox = *inboxes[loop];
  {
    std::lock_guard lock(inbox.mutex);
    // Swap and reset happen under one lock, so a frame is either in this batch or finds `posted`
    // false and posts a new drain; none is stranded.
    inbox.taking.swap(inbox.items);
    inbox.posted = false;
  }
  // close() drains the inbox itself, so a posted drain may find nothing left.
  if (inbox.taking.empty()) return;
  std::shared_ptr<const BoundByLoop> targets;
  {
    std::lock_guard lock(mutex);
    // Copied out so that the mutex is free below: Queue can reach End, which takes it. A published
    // snapshot is replaced, not modified, so reading it needs no lock.
    targets = bound;
  }
  for (auto& item : inbox.taking) {
    if (item.to) {
      if (!item.to->ended) Queue(item.to, *item.frame);
    } else {
      for (const auto& c : (*targets)[loop]) {
        if (!c->ended) Queue(c, *item.frame);
      }
    }
  }
  inbox.taking.clear();
}

bool LinkServer::State::Queue(const std::shared_ptr<LinkConn>& c, std::span<const uint8_t> frame) {
  // Frames handed over before a close still go out; none after it.
  if (c->drain_then_close || c->ended) return false;
  // With a limit of 1000 and 900 bytes waiting, a frame of 100 still fits and one of 101 ends the
  // connection.
  if (c->queued_bytes() + frame.size() > options.max_queued_bytes) {
    slow_readers.fetch_add(1, std::memory_order_relaxed);
    log.Warn("slow reader",
             "game link: connection {} from {} leaves {} bytes unread; disconnecting it", c->id,
             c->ip_text, c->queued_bytes());
    End(c, "its outgoing queue is full: the client does not read");
    return false;
  }
  c->pending.insert(c->pending.end(), frame.begin(), frame.end());
  Inbox& inbox = *inboxes[c->loop_index];
  // Load and store instead of an atomic add: only this loop's thread writes the counter, and
  // stats() merely reads it.
  inbox.frames.store(inbox.frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!c->flush_due) {
    c->flush_due = true;
    inbox.flush.push_back(c);
    if (!inbox.flush_posted) {
      inbox.flush_posted = true;
      // Behind every handler that is ready now (more frames for the same
      // connections among them), so that the turn's frames leave together.
      const size_t at = c->loop_index;
      asio::post(c->loop, [this, at] { FlushLoop(at); });
    }
  }
  return true;
}

void LinkServer::State::FlushLoop(size_t loop) {
  Inbox& inbox = *inboxes[loop];
  inbox.flush_posted = false;
  inbox.flushing.swap(inbox.flush);
  for (const auto& c : inbox.flushing) {
    c->flush_due = false;
    // A connection with a write under way is skipped; the completion of that write calls Write,
    // which picks up `pending`.
    if (!c->ended && !c->writing) Write(c);
  }
  inbox.flushing.clear();
}

// Must not be entered while `writing` is set. Suppose three frames of 100 bytes are pending: they
// move to `sending` as 300 bytes, and if the socket takes 180, `sent` is 180 and the next send
// offers the last 120. When the socket takes no more, AwaitWritable resumes from that offset.
void LinkServer::State::Write(const std::shared_ptr<LinkConn>& c) {
  Inbox& inbox = *inboxes[c->loop_index];
  for (;;) {
    if (c->ended) return;
    if (c->sent == c->sending.size()) {
      c->sent = 0;
      c->sending.clear();
      // A burst for a reader that was slow a while leaves no lasting buffer.
      if (c->sending.capacity() > 64 * 1024) std::vector<uint8_t>().swap(c->sending);
      if (c->pending.empty()) {
        // A graceful close: everything queued before it has gone out.
        if (c->drain_then_close) End(c, c->close_reason);
        return;
      }
      c->sending.swap(c->pending);
    }
    // On a WebSocket, everything queued is one message.
    if (c->link) return WriteMessage(c);
    // One send of everything queued: the socket is non-blocking, so what it
    // cannot take now waits for it to become writable.
    const ssize_t n = ::send(c->socket.native_handle(), c->sending.data() + c->sent,
                             c->sending.size() - c->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      inbox.sends.store(inbox.sends.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      c->sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AwaitWritable(c);
    End(c, std::string("write failed: ") + (n < 0 ? std::strerror(errno) : "nothing written"));
    return;
  }
}

// Cancelling cannot recall a completion that is already queued and carries no error, hence the
// generation. A timer armed as generation 5 does nothing once the finished write has moved the
// count to 6.
void LinkServer::State::ArmWriteTimer(const std::shared_ptr<LinkConn>& c) {
  c->writing = true;
  const uint64_t generation = ++c->write_generation;
  c->write_timer.expires_after(options.write_timeout);
  c->write_timer.async_wait([this, c, generation](error_code e) {
    if (e || c->ended || generation != c->write_generation) return;
    log.Warn("write timeout",
             "game link: connection {} from {} took no data for {} ms; disconnecting it", c->id,
             c->ip_text, options.write_timeout.count());
    End(c, "a write was not taken in time");
  });
}

// The timeout starts anew with each wait, so it bounds a stretch without progress, not the sending
// of the whole buffer.
void LinkServer::State::AwaitWritable(const std::shared_ptr<LinkConn>& c) {
  ArmWriteTimer(c);
  c->socket.async_wait(tcp::socket::wait_write, [this, c](error_code ec) {
    ++c->write_generation;  // the timer of this wait no longer applies
    c->write_timer.cancel();
    c->writing = false;
    if (c->ended) return;
    if (ec) {
      End(c, "write failed: " + ec.message());
      return;
    }
    Write(c);
  });
}

// The bytes must stay in place until the write completes: `writing` keeps Write out, new frames
// gather in `pending`, and the clear() in End keeps the vector's allocation.
void LinkServer::State::WriteMessage(const std::shared_ptr<LinkConn>& c) {
  ArmWriteTimer(c);
  Inbox& inbox = *inboxes[c->loop_index];
  c->link->ws.async_write(asio::buffer(c->sending.data() + c->sent, c->sending.size() - c->sent),
                          [this, c, &inbox](error_code ec, size_t) {
                            ++c->write_generation;  // the timer of this write no longer applies
                            c->write_timer.cancel();
                            c->writing = false;
                            if (c->ended) return;
                            if (ec) {
                              End(c, "write failed: " + ec.message());
                              return;
                            }
                            inbox.sends.store(inbox.sends.load(std::memory_order_relaxed) + 1,
                                              std::memory_order_relaxed);
                            c->sent = c->sending.size();
                            Write(c);
                          });
}

// For any thread. `closing` makes send() refuse at once, while End runs on the connection's loop
// and discards what is still queued, unlike close().
void LinkServer::State::Abort(const std::shared_ptr<LinkConn>& c, std::string reason) {
  c->closing.store(true);
  asio::post(c->loop, [this, c, reason = std::move(reason)] { End(c, reason); });
}

// Runs on the connection's loop; the first call wins and later ones return. Closing the socket
// makes outstanding operations complete, and their handlers see `ended` and stop.
void LinkServer::State::End(const std::shared_ptr<LinkConn>& c, const std::string& reason) {
  if (c->ended) return;
  c->ended = true;
  c->closing.store(true);
  c->pending.clear();
  c->sending.clear();
  c->sent = 0;
  error_code ec;
  c->setup_timer.cancel();
  c->write_timer.cancel();
  // For a WebSocket the live socket sits inside the stream, and c->socket was never opened.
  tcp::socket& socket = c->link ? beast::get_lowest_layer(c->link->ws) : c->socket;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
  {
    std::lock_guard lock(mutex);
    conns.erase(c->id);
    pending.erase(c->token);
    auto it = per_address.find(c->ip);
    if (it != per_address.end()) {
      --it->second.total;
      if (!c->bound) --it->second.unbound;
      // The entry goes with the address's last connection, so the map holds only addresses that
      // are connected now.
      if (it->second.total == 0) per_address.erase(it);
    }
    if (c->bound) {
      c->bound = false;
      RebuildBoundLocked();
    }
  }
  drained.notify_all();
  spdlog::debug("game link: connection {} ended: {}", c->id, reason);
  // Called with the mutex released, so the handler may call back into the server. A connection
  // that never finished set-up was not announced by on_connect and is not reported here either.
  if (c->set_up) handler->on_disconnect(c->id, reason);
}

// The caller holds the mutex. A fresh table is built each time because loops may still be walking
// the old one unlocked. It has one slot per loop, empty ones included, so indexing by loop is
// always valid.
void LinkServer::State::RebuildBoundLocked() {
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

// Arms itself again every second until the timer is cancelled or `running` turns false.
void LinkServer::State::Flush() {
  log.Flush();
  flush_timer.expires_after(std::chrono::seconds(1));
  flush_timer.async_wait([this](error_code e) {
    if (!e && running.load()) Flush();
  });
}

// The returned pointer keeps the connection alive after End removes it from conns, so callers must
// still check `closing` or `ended`.
std::shared_ptr<LinkConn> LinkServer::State::Lookup(ConnectionId id) const {
  std::lock_guard lock(mutex);
  auto it = conns.find(id);
  return it == conns.end() ? nullptr : it->second;
}

}  // namespace pd::devserver::doors
