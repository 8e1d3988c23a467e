// What the back end decides, shared by its two front doors: the web service turns
// these into reply bodies, the game server into messages. Holds no transport code.
// A store that fails makes the operation fail (the error names the statement); it
// is never answered as a refusal such as "Email Not Registered".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "devserver/adnet/advert_network.h"
#include "devserver/common/repeat_log.h"
#include "devserver/common/throttle.h"
#include "devserver/fanout/chat_fanout.h"
#include "devserver/service/abuse_limits.h"
#include "devserver/service/block_cache.h"
#include "devserver/service/client_text.h"
#include "devserver/service/settings.h"
#include "devserver/store/store.h"

namespace pd::devserver::fanout {
class RedisLimits;
}

namespace pd::devserver::service {

// Words of the web replies that this back end adds for refusals; the client
// treats each as "any other text".
inline constexpr std::string_view kSessionError = "sessionerror";
inline constexpr std::string_view kLimitReached = "limit reached";
inline constexpr std::string_view kBadRequest = "bad request";
inline constexpr std::string_view kNoSuchDraw = "no such draw";
// An award report whose advert receipt does not check out (or that lacks one
// from a client that announced receipts): nothing is credited, and reporting it
// again never pays.
inline constexpr std::string_view kReceiptRefused = "receipt refused";
// The body of a reply whose request failed inside the back end (HTTP 500). Never
// empty: the client posts a form again at once when a body is empty.
inline constexpr std::string_view kServerError = "server error";
// The sign-in response of an attempt past a throttle's bound; a client that
// does not know it shows "Email Not Registered".
inline constexpr std::string_view kTooManyAttempts = "Too many attempts";
// Registration refusals with no sentence of their own in the client (it shows
// "Server Error" for them).
inline constexpr std::string_view kPasswordTooShort = "Password too short";
inline constexpr std::string_view kTooManyRegistrations = "Too many registrations; try again later";

// The outcome of a chat text: a posted message, a moderation command, or nothing.
struct ChatOutcome {
  std::optional<store::ChatRecord> posted;
  std::optional<int64_t> deleted_id;  // a moderator removed this message
  bool refused = false;               // rate limit, ban, a command not allowed
};

// Whom a chat message reaches: every player but those who blocked its author.
struct ChatAudience {
  std::unordered_set<int64_t> excluded;
  bool nobody = false;  // the blocks could not be read: the message reaches no one
  bool Reaches(int64_t player_id) const { return !nobody && !excluded.count(player_id); }
  bool Everyone() const { return !nobody && excluded.empty(); }
};

// Told about chat changes so that the game server can broadcast the ones that came
// in over the web. Called on the thread that made the change.
struct ChatListener {
  std::function<void(const store::ChatRecord&)> posted;
  std::function<void(int64_t id)> deleted;
};

// What became of an account deletion sent over the game server.
enum class LinkDeletion { kDeleted, kNotChecked, kNoAccount };

// Told when an account has been deleted, so that the game server forgets the
// connections bound to it. Called on the thread that deleted it.
struct AccountListener {
  std::function<void(int64_t player_id)> deleted;
};

class Service {
 public:
  Service(store::Store& db, SettingsStore& settings, AbuseLimits limits = {});

  // A reloaded configuration's sign-in and registration limits.
  void SetAbuseLimits(const AbuseLimits& limits) {
    signin_per_email_.SetRule(limits.signin_per_email);
    signin_per_address_.SetRule(limits.signin_per_address);
    register_per_address_.SetRule(limits.register_per_address);
  }
  ServiceSettings settings() const { return settings_.Get(); }
  // Set before either server starts.
  void set_chat_listener(ChatListener listener) {
    listener_ = std::move(listener);
    listening_.store(true, std::memory_order_release);
  }
  void set_account_listener(AccountListener listener) {
    account_listener_ = std::move(listener);
    account_listening_.store(true, std::memory_order_release);
  }
  // With a fan-out across processes (chat_fanout.h), chat changes go to it, and
  // it hands each one, this process's own included, back to DeliverPosted and
  // DeliverDeleted. Without one they go to those at once. Set before the web
  // service starts.
  void set_chat_fanout(fanout::ChatFanout* fanout) {
    fanout_.store(fanout, std::memory_order_release);
  }
  // The advert network whose receipts the awards carry: its key checks them, and
  // signs those that AdvertNetworkReceipt hands out (the network's side, which
  // this back end plays under that key). Without one a receipt cannot be checked
  // and an award that needs one is refused. Set before either server starts.
  void set_advert_network(const adnet::AdvertNetworkKey* network) { network_ = network; }
  // The limits counted in Redis (one rate for every process); null: in this
  // process's memory. Set before either server starts.
  void set_shared_limits(fanout::RedisLimits* limits) { shared_limits_ = limits; }
  // To this process's players, through the chat listener; nothing before the
  // game server has installed it (it has no players before then).
  void DeliverPosted(const store::ChatRecord& r) {
    if (listening_.load(std::memory_order_acquire) && listener_.posted) listener_.posted(r);
  }
  void DeliverDeleted(int64_t id) {
    if (listening_.load(std::memory_order_acquire) && listener_.deleted) listener_.deleted(id);
  }
  void DeliverAccountDeleted(int64_t player_id) {
    blocks_.Forget(player_id);
    if (account_listening_.load(std::memory_order_acquire) && account_listener_.deleted) {
      account_listener_.deleted(player_id);
    }
  }
  // A block made here or in another process: this process's block lists.
  void DeliverUnblocked(int64_t blocker_id, int64_t author_id) {
    blocks_.Unblocked(blocker_id, author_id);
  }
  void DeliverBlocked(int64_t blocker_id, int64_t author_id) {
    blocks_.Blocked(blocker_id, author_id);
  }
  // The fan-out may have missed changes: the block lists are read again.
  void DeliverGap() { blocks_.Clear(); }
  // Where a fan-out hands what it receives: the Deliver* operations above.
  fanout::FanoutDelivery Delivery();

  // Web reply bodies, one per endpoint. A failure is a server error, not a body.
  // `address` is the client's, for the throttles (empty: a caller inside the
  // back end, counted per e-mail only).
  //
  // Sign-in attempts are counted before anything else, per client address, per
  // client address and e-mail address, and per e-mail address unless the
  // account signed in from that address lately: past a bound the answer is
  // kTooManyAttempts, with no look-up and no password hash run.
  // `receipts`: the client announced that it sends an advert receipt with every
  // award (a form field a client of the product never sends); its session
  // remembers it.
  Result<std::string> SignIn(std::string_view email, std::string_view password,
                             std::string_view version, std::string_view address = {},
                             bool receipts = false);
  // Registrations are counted per client address once the form is valid.
  Result<std::string> Register(std::string_view username, std::string_view password,
                               std::string_view email, std::string_view code,
                               std::string_view address = {});
  Result<std::string> PlayerDataReply(std::string_view email, std::string_view device_id,
                                      std::string_view session);
  Result<std::string> ChatReply(std::string_view player_id, std::string_view message,
                                std::string_view session);
  Result<std::string> LeaderboardReply();
  Result<std::string> ResultsReply();
  Result<std::string> FetchSudokuReply();
  Result<std::string> SubmitSudoku(std::string_view difficulty, std::string_view player_id,
                                   const std::vector<std::string>& cells, std::string_view session);
  // `award`: the client's id for the award, counted once per player ("" for a
  // client that sends none: every report counts); `receipt`: the advert
  // network's receipt for it (AwardAdvert).
  Result<std::string> Ticket(std::string_view player_id, std::string_view type,
                             std::string_view session, std::string_view award = {},
                             std::string_view receipt = {});
  // The advert network's side: a receipt for a reward granted now to `player`
  // (decimal) for an advert of `kind` ("audio", "video"), naming an award id the
  // network makes; kBadRequest for a form that names no player or kind.
  Result<std::string> AdvertNetworkReceipt(std::string_view player, std::string_view kind);
  Result<std::string> PasswordCheck(std::string_view email, std::string_view session,
                                    std::string_view password);
  Result<std::string> DeleteAccount(std::string_view email, std::string_view session,
                                    std::string_view password);
  // The game server's deletion (DELETE_ACCOUNT): only within a few minutes of a
  // password check of the session that `link_token` (the link's form of it) names.
  Result<LinkDeletion> DeleteCheckedAccount(int64_t player_id, std::string_view link_token);
  // The verifiable draw: "period:<epoch>|commitment:<64 hex>" for the current
  // period, and a drawn period's export (draw_proof.h) or kNoSuchDraw.
  Result<std::string> DrawCommitmentReply();
  Result<std::string> DrawTableReply(std::string_view period);

  // Shared by both doors.
  // One advert award, counted against the period's maximum of its kind and, with
  // an award id, once per player. nullopt when the id is not one a client makes
  // (a refusal, not a failure). An award with a receipt, and every award of a
  // client that announced receipts (`receipts`), is credited only when the
  // receipt is the advert network's for that award, player and kind (and
  // recent): otherwise it is refused (receipt_refused) and credits nothing. A
  // receipt used again names an award counted already, which pays once.
  struct AdvertAward {
    store::AwardOutcome outcome = store::AwardOutcome::kAwarded;
    int64_t tickets = 0;  // the player's count after it
    bool receipt_refused = false;
  };
  Result<std::optional<AdvertAward>> AwardAdvert(int64_t player_id, store::AdvertKind kind,
                                                 std::string_view award,
                                                 std::string_view receipt = {},
                                                 bool receipts = false);
  // Whether the session that `link_token` names announced receipts at its sign-in.
  Result<bool> LinkSendsReceipts(std::string_view link_token);
  // The game link's binding (SET_NAME, RECONNECT_ME): the player named by
  // `email` when `link_token` is the link token of one of their live sessions;
  // nullopt when it is not (a refusal, not a failure).
  Result<std::optional<int64_t>> LinkPlayer(std::string_view email, std::string_view link_token);
  // The device of a binding: the first player to use it owns it (store.h).
  Result<store::DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id);
  // What the last sign-in on the link of the session that `link_token` names
  // passed (nullopt: refused), and what it passed; a RECONNECT_ME binds only a
  // session whose link sign-in passed its checks (store.h).
  Result<void> NoteLinkChecks(std::string_view link_token, int64_t player_id,
                              const std::optional<store::LinkChecks>& passed);
  Result<std::optional<store::LinkChecks>> LinkChecksOf(std::string_view link_token,
                                                        int64_t player_id);
  // What the link's player data carries: the player and the period's counters;
  // nullopt when the player is gone.
  struct PlayerData {
    store::PlayerRow player;
    store::Counters counters;
  };
  Result<std::optional<PlayerData>> LinkPlayerData(int64_t player_id);
  // The player's data went out with first_login 0: later loads say 1.
  Result<void> MarkFirstLoginSeen(int64_t player_id);
  // The UPDATE answering an award: the ticket count, then the award's id when
  // the report named one (a client that knows award ids settles it by the id).
  static std::vector<uint8_t> UpdatePayload(int64_t tickets, std::string_view award);
  // A chat text from a player: a message, or one of the moderation commands
  // ("rodorEZreported", "rodorEZblocked", "rodorEZdelete", "rodorEZban" + id).
  Result<ChatOutcome> HandleChatText(int64_t player_id, std::string_view text);
  // A moderation command from a player, read from a chat text or sent on the
  // game link as a message of its own. One without a message id is refused.
  Result<ChatOutcome> HandleChatCommand(int64_t player_id, const ChatCommand& command);
  Result<std::vector<std::string>> LeaderboardRecords();  // "tickets#name"
  // "date#prize#tickets#name#hidden#seed#commitment#period"
  Result<std::vector<std::string>> ResultsRecords();
  Result<std::vector<std::string>> ChatRecords(
      int64_t viewer_id);  // "date#name#message#id", newest first
  // The audience of a message by `author_id`, for the game server's broadcast,
  // from the block lists this process keeps (block_cache.h): no store round
  // trip once an author's list is known. A store that fails is logged and the
  // message then reaches no one over the link (it is kept, and shows in the
  // next feed), rather than reach a player who blocked its author.
  ChatAudience ChatAudienceOf(int64_t author_id);
  static std::string ChatRecordText(const store::ChatRecord& r);

  // Writes what the repeated-event log left out; call it about once a second.
  void FlushLog() { log_.Flush(); }

  // The player named by `player_id` (decimal) when `session` is theirs; nullopt
  // when it is not (a refusal, not a failure).
  Result<std::optional<int64_t>> Authorise(std::string_view player_id, std::string_view session);

 private:
  // The session and password check of the two account endpoints.
  struct AccountCheck {
    int64_t player_id = 0;
    std::string refusal;  // the word to answer with; empty when the check passed
  };
  Result<AccountCheck> CheckAccount(std::string_view email, std::string_view session,
                                    std::string_view password);
  bool TakeChatToken(int64_t player_id, const ServiceSettings& s);
  // Deletes the account with what is theirs; the players still showing its chat
  // messages are told to remove them, and the account listener is told.
  Result<bool> RemoveAccount(int64_t player_id);

  store::Store& db_;
  SettingsStore& settings_;
  AbuseLimits limits_;
  common::Throttle signin_per_email_;
  common::Throttle signin_per_address_;
  common::Throttle signin_per_address_email_;
  common::RecentKeys good_signins_;  // e-mail key + client address key
  common::Throttle register_per_address_;
  common::RepeatLog log_;
  ChatListener listener_;
  std::atomic<bool> listening_{false};
  std::atomic<fanout::ChatFanout*> fanout_{nullptr};
  const adnet::AdvertNetworkKey* network_ = nullptr;
  fanout::RedisLimits* shared_limits_ = nullptr;
  // An attempt counted in Redis when the limits are shared, else (or when Redis
  // does not answer) in `local`.
  std::optional<std::chrono::seconds> Limit(common::Throttle& local, std::string_view rule_name,
                                            std::string_view key);
  AccountListener account_listener_;
  std::atomic<bool> account_listening_{false};
  BlockCache blocks_;
  std::mutex chat_rate_mutex_;
  std::unordered_map<int64_t, common::TokenBucket> chat_buckets_;
};

}  // namespace pd::devserver::service
