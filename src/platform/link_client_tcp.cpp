// The desktop's link: the TCP message client, with a thread of its own for a
// connection attempt that the caller does not wait for.
#include <mutex>
#include <thread>

#include "platform/arrivals.h"
#include "platform/link_client.h"
#include "platform/message_client.h"

namespace pd::platform {

namespace {

// Forwards to one MessageClient and adds a background attempt: BeginConnect runs the blocking
// connect on connector_, which leaves its result in outcome_ for the owner's thread to collect.
// pending_ stays true until that collection, not just until the connect returns.
class TcpLinkClient final : public LinkClient {
 public:
  // Joins the thread before the members go: it uses them, and destroying a joinable std::thread
  // ends the program.
  ~TcpLinkClient() override { StopAttempt(); }

  void set_limits(const MessageClientLimits& limits) override { client_.set_limits(limits); }

  Result<void> Connect(const std::string& address, uint16_t port) override {
    // Also refused when the background attempt has finished but its outcome has not been taken
    // yet.
    if (pending_) return Fail("a connection attempt is in progress");
    return client_.Connect(address, port);
  }

  void BeginConnect(const std::string& address, uint16_t port) override {
    if (pending_) return;
    if (connector_.joinable()) connector_.join();  // a finished attempt's thread
    pending_ = true;
    // The address is copied, as the caller's string may be gone before the thread reads it.
    connector_ = std::thread([this, address, port] {
      Result<void> outcome = client_.Connect(address, port);
      {
        std::lock_guard lock(outcome_mutex_);
        outcome_ = std::move(outcome);
      }
      // Rung after the outcome is stored, so an owner that looks in response finds it.
      ArrivalDoorbell().Ring();
    });
  }

  std::optional<Result<void>> TakeConnectOutcome() override {
    if (!pending_) return std::nullopt;
    std::optional<Result<void>> outcome;
    {
      std::lock_guard lock(outcome_mutex_);
      outcome.swap(outcome_);
    }
    if (!outcome) return std::nullopt;
    // The outcome is already stored, so this waits only for the thread's last steps.
    connector_.join();
    pending_ = false;
    return outcome;
  }

  bool background_attempt() const override { return pending_; }

  void Shutdown() override { StopAttempt(); }

  ConnectionState state() const override { return client_.state(); }
  Result<void> Send(uint16_t tag, std::span<const uint8_t> payload) override {
    return client_.Send(tag, payload);
  }
  void BeginBatch() override { client_.BeginBatch(); }
  void Flush() override { client_.Flush(); }
  std::vector<IncomingMessage> TakeMessages() override { return client_.TakeMessages(); }
  size_t queued_messages() const override { return client_.queued_messages(); }
  size_t peak_queued_bytes() const override { return client_.peak_queued_bytes(); }
  void Disconnect() override { client_.Disconnect(); }

 private:
  // The attempt fails at once; its outcome is not handed to anyone.
  void StopAttempt() {
    // Shutdown comes before the join, which would otherwise last as long as the connect does. Once
    // joined, the thread can no longer write an outcome after the reset below.
    client_.Shutdown();
    if (connector_.joinable()) connector_.join();
    pending_ = false;
    std::lock_guard lock(outcome_mutex_);
    outcome_.reset();
  }

  MessageClient client_;
  std::thread connector_;
  bool pending_ = false;  // owner's thread only
  std::mutex outcome_mutex_;
  std::optional<Result<void>> outcome_;  // under outcome_mutex_
};

}  // namespace

std::unique_ptr<LinkClient> MakeLinkClient() {
  return std::make_unique<TcpLinkClient>();
}

}  // namespace pd::platform
