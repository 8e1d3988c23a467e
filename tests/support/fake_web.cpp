#include "support/fake_web.h"

#include <algorithm>
#include <iterator>

namespace pd::testing {

std::optional<std::string> FakeWebTransport::Posted::Field(const std::string& name) const {
  for (auto& [k, v] : form) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::string FakeWebTransport::Posted::Path() const {
  auto scheme = url.find("://");
  auto start = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  return start == std::string::npos ? "/" : url.substr(start);
}

std::vector<FakeWebTransport::Posted> FakeWebTransport::PostedTo(const std::string& path) const {
  std::vector<Posted> out;
  for (auto& p : posted_) {
    if (p.Path() == path) out.push_back(p);
  }
  return out;
}

uint64_t FakeWebTransport::Post(platform::WebRequest request, Callback done) {
  Posted p{request.url, request.form};
  posted_.push_back(p);
  uint64_t id = ++next_id_;
  pending_.push_back({id, p.Path(), std::move(done)});
  return id;
}

void FakeWebTransport::Cancel(uint64_t id) {
  if (std::erase_if(pending_, [id](const Pending& p) { return p.id == id; }) > 0) {
    cancelled_.push_back(id);
    return;
  }
  if (!pumping_) return;
  for (auto& p : *pumping_) {
    if (p.id == id && p.done) {
      p.done = nullptr;
      cancelled_.push_back(id);
    }
  }
}

size_t FakeWebTransport::in_flight() const {
  size_t n = pending_.size();
  if (pumping_) {
    n += static_cast<size_t>(std::count_if(pumping_->begin(), pumping_->end(),
                                           [](const Pending& p) { return !!p.done; }));
  }
  return n;
}

std::optional<FakeReply> FakeWebTransport::TakeReply(const std::string& path) {
  for (auto it = by_path_.begin(); it != by_path_.end(); ++it) {
    if (it->first == path) {
      FakeReply r = std::move(it->second);
      by_path_.erase(it);
      return r;
    }
  }
  if (!replies_.empty()) {
    FakeReply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  return fallback_;
}

void FakeWebTransport::Pump() {
  // Answer what can be answered; a callback may post again (a retry), which
  // lands in pending_ for the next pump.
  // Posts left waiting keep their order ahead of new ones, so the next scripted
  // reply goes to the oldest post. A callback that cancels a post still in this
  // pump's list keeps it from being answered, as Cancel promises.
  auto pending = std::move(pending_);
  pending_.clear();
  pumping_ = &pending;
  std::vector<Pending> still;
  for (auto& p : pending) {
    if (!p.done) continue;  // cancelled by an earlier callback of this pump
    auto reply = TakeReply(p.path);
    if (!reply) {
      still.push_back(std::move(p));
      continue;
    }
    platform::WebResult r;
    r.connection_error = reply->connection_error;
    r.status = reply->connection_error ? 0 : reply->status;
    r.body = reply->body;
    if (r.connection_error) r.error = "scripted connection error";
    r.problem = reply->problem;
    Callback done = std::move(p.done);
    p.done = nullptr;
    done(std::move(r));
  }
  pumping_ = nullptr;
  std::erase_if(still, [](const Pending& p) { return !p.done; });
  pending_.insert(pending_.begin(), std::make_move_iterator(still.begin()),
                  std::make_move_iterator(still.end()));
}

}  // namespace pd::testing
