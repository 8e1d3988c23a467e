// A scripted web transport: records every posted form and answers from a queue of
// replies (a body with a status, or a connection error). Replies are delivered at
// the next Pump(), i.e. in the next loop iteration, as a real transport would.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_client.h"

namespace pd::testing {

struct FakeReply {
  bool connection_error = false;
  long status = 200;
  std::string body;
  platform::WebProblem problem = platform::WebProblem::kNone;

  static FakeReply Body(std::string body, long status = 200) {
    return {false, status, std::move(body)};
  }
  static FakeReply ConnectionError() { return {true, 0, "", platform::WebProblem::kUnreachable}; }
  // The server's certificate was not trusted.
  static FakeReply Untrusted() { return {true, 0, "", platform::WebProblem::kUntrusted}; }
};

class FakeWebTransport final : public platform::WebTransport {
 public:
  struct Posted {
    std::string url;
    wire::Form form;
    // The value of field `name`, or nullopt when the form has no such field.
    std::optional<std::string> Field(const std::string& name) const;
    // The path part of the URL ("/rodorEZ_login_nowgg.php").
    std::string Path() const;
  };

  // Replies are used in order; a post with no scripted reply waits until one is
  // queued (or answers with `fallback` when set).
  void Queue(FakeReply reply) { replies_.push_back(std::move(reply)); }
  // Replies chosen by path, used before the ordered queue; each is used once.
  void QueueFor(const std::string& path, FakeReply reply) {
    by_path_.push_back({path, std::move(reply)});
  }
  void SetFallback(std::optional<FakeReply> reply) { fallback_ = std::move(reply); }

  const std::vector<Posted>& posted() const { return posted_; }
  std::vector<Posted> PostedTo(const std::string& path) const;
  void ClearPosted() { posted_.clear(); }
  // Ids passed to Cancel for posts that were still waiting, in order.
  const std::vector<uint64_t>& cancelled() const { return cancelled_; }

  uint64_t Post(platform::WebRequest request, Callback done) override;
  void Cancel(uint64_t id) override;
  void Pump() override;
  size_t in_flight() const override;

 private:
  struct Pending {
    uint64_t id;
    std::string path;
    Callback done;
  };
  std::optional<FakeReply> TakeReply(const std::string& path);
  std::vector<Posted> posted_;
  std::deque<FakeReply> replies_;
  std::vector<std::pair<std::string, FakeReply>> by_path_;
  std::optional<FakeReply> fallback_;
  std::vector<Pending> pending_;
  std::vector<uint64_t> cancelled_;
  uint64_t next_id_ = 0;
  std::vector<Pending>* pumping_ = nullptr;  // the list Pump() is answering
};

}  // namespace pd::testing
