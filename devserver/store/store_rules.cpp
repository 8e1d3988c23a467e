// The rules of players, sign-in, sessions and devices.
#include "devserver/store/store_rules.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>
#include <vector>

#include "devserver/common/metrics.h"

#include "devserver/store/display_name.h"
#include "devserver/store/registration.h"
#include "devserver/store/store_rules_run.h"
#include "wire/link_token.h"

namespace pd::devserver::store {

using draw::EpochSeconds;

// The hasher reads options_, not the parameter, which has been moved from by then. Members are
// initialised in declaration order, so options_ has to be declared ahead of hasher_.
StoreRules::StoreRules(StoreOptions options)
    : options_(std::move(options)), hasher_(options_.minimum_password_cost) {}

StoreRules::~StoreRules() = default;

namespace {

// The histogram of one operation: each thread keeps the ones it has used, by
// the operation's name (a literal), so that a transaction takes no lock for it.
common::LatencyHistogram& StoreHistogram(const char* what) {
  // Names are compared by address, not by text, which is why they must be literals: the pointer is
  // kept for the thread's whole life. The same text at another address only adds a second entry.
  thread_local std::vector<std::pair<const char*, common::LatencyHistogram*>> seen;
  for (const auto& [name, h] : seen) {
    if (name == what) return *h;
  }
  auto& h = common::Metrics::Global().Histogram("prizedraw_store_seconds", {{"operation", what}});
  seen.emplace_back(what, &h);
  return h;
}

}  // namespace

// Times the whole of RunTransaction, failed ones included, on a clock that adjustments of the
// system time do not move.
Result<void> StoreRules::Transact(const char* what, Access access, const TxBody& body) {
  const auto start = std::chrono::steady_clock::now();
  Result<void> done = RunTransaction(what, access, body);
  StoreHistogram(what).Observe(std::chrono::steady_clock::now() - start);
  return done;
}

// Works in four steps: validate the form, look for a taken name or address in a read transaction,
// hash the password with no transaction open, then insert in a write transaction. The name or
// address can be taken during the hash, so the insert has the last word and the early look only
// saves work.
Result<RegisterOutcome> StoreRules::Register(std::string_view username, std::string_view password,
                                             std::string_view email, std::string_view code,
                                             bool admin) {
  RegisterOutcome check = ValidateRegistration(username, password, email);
  if (check != RegisterOutcome::kOk) return check;
  // value() cannot fail here: ValidateRegistration has just accepted the same username through
  // CleanDisplayName.
  const DisplayName name = CleanDisplayName(username).value();
  // Used before the hash and again after a lost insert. The name is looked up first, so when both
  // name and address are taken the answer is kNameTaken.
  auto taken = [&](StoreTx& tx) -> Result<std::optional<RegisterOutcome>> {
    PD_TRY_ASSIGN(bool name_taken, tx.NameTaken(name.key, name.shown));
    if (name_taken) return std::optional<RegisterOutcome>(RegisterOutcome::kNameTaken);
    PD_TRY_ASSIGN(bool email_taken, tx.EmailTaken(email));
    if (email_taken) return std::optional<RegisterOutcome>(RegisterOutcome::kEmailTaken);
    return std::optional<RegisterOutcome>();
  };
  // The cheap refusals before the slow hash, which runs outside the store.
  PD_TRY_ASSIGN(std::optional<RegisterOutcome> early,
                Run<std::optional<RegisterOutcome>>("registration", Access::kRead, taken));
  if (early) return *early;
  PD_TRY_ASSIGN(const std::string hash, hasher_.Hash(password));
  return Run<RegisterOutcome>(
      "registration", Access::kWrite, [&](StoreTx& tx) -> Result<RegisterOutcome> {
        // Zero stands for no referrer, both for an empty code and for one that matches nobody.
        int64_t referrer = 0;
        if (!code.empty()) {
          // An unknown code is no reason to refuse the account: it just credits nobody.
          PD_TRY_ASSIGN(std::optional<int64_t> found, tx.PlayerByRefCode(code));
          referrer = found.value_or(0);
        }
        int64_t ref_code = 0;
        // A drawn 0 gives the code 100000 and a drawn 899999 gives 999999. Zero in ref_code means
        // none found yet, and it ends the loop as soon as a free candidate is stored.
        for (int attempt = 0; attempt < 50 && ref_code == 0; ++attempt) {
          int64_t candidate = 100000 + options_.random(900000);
          PD_TRY_ASSIGN(bool used, tx.RefCodeTaken(candidate));
          if (!used) ref_code = candidate;
        }
        if (ref_code == 0) return Fail("db: no free referral code in 50 draws");
        PD_TRY_ASSIGN(bool inserted,
                      tx.InsertPlayer(NewPlayer{email, name.shown, name.key, hash, ref_code,
                                                referrer, admin, EpochSeconds(Now())}));
        if (inserted) return RegisterOutcome::kOk;
        // Two registrations raced between the check and the insert.
        PD_TRY_ASSIGN(std::optional<RegisterOutcome> lost, taken(tx));
        // When the second look finds neither taken, the insert was still refused, so the caller
        // gets a refusal and not kOk.
        return lost.value_or(RegisterOutcome::kEmailTaken);
      });
}

// Brings the stored uniqueness keys to the form this process computes. Without it, keys made with
// other Unicode data would be compared with new ones that spell the same name differently.
Result<void> StoreRules::RemakeNameKeys() {
  const std::optional<std::string> form = DisplayNameKeyForm();
  if (!form) {
    spdlog::error("db: the names' keys cannot be made here; those of the store are kept");
    return Ok();
  }
  return Transact("name keys", Access::kWrite, [&](StoreTx& tx) -> Result<void> {
    PD_TRY(tx.LockNameKeys());
    PD_TRY_ASSIGN(std::optional<std::string> stored, tx.NameKeyForm());
    // The form is read after the lock, so a process that waited for another's remake finds the
    // work done. A store with no recorded form compares unequal and is keyed from scratch.
    if (stored == form) return Ok();
    PD_TRY_ASSIGN(auto names, tx.PlayerNames());
    // Cleared first, so that a key moving from one player to another never
    // meets itself in the unique index.
    PD_TRY(tx.ClearNameKeys());
    // The first player to produce a key keeps it, so PlayerNames has to list older players first.
    // If player 3 is "Moderator" and player 8 is "MODERATOR", player 8 ends up without a key but
    // keeps the name.
    std::unordered_set<std::string> seen;
    size_t unkeyed = 0;
    for (const auto& [id, name] : names) {
      std::string key = DisplayNameKey(name);
      if (key.empty() || !seen.insert(key).second) {
        spdlog::warn("db: the name of player {} looks like an older player's; it keeps no key", id);
        ++unkeyed;
        continue;
      }
      PD_TRY(tx.SetNameKey(id, key));
    }
    // Recorded in the same transaction as the keys, so that the form never describes keys that
    // were not written.
    PD_TRY(tx.SetNameKeyForm(*form));
    spdlog::info("db: the keys of {} names made again ({}); {} without one", names.size(), *form,
                 unkeyed);
    return Ok();
  });
}

Result<std::optional<PlayerRow>> StoreRules::FindPlayerByEmail(std::string_view email) {
  return Run<std::optional<PlayerRow>>("player by e-mail", Access::kRead,
                                       [&](StoreTx& tx) { return tx.PlayerByEmail(email); });
}

Result<std::optional<PlayerRow>> StoreRules::FindPlayerById(int64_t id) {
  return Run<std::optional<PlayerRow>>("player by id", Access::kRead,
                                       [&](StoreTx& tx) { return tx.PlayerById(id); });
}

// The read transaction only fetches the hash and has ended before Verify starts, so neither the
// wait for a slot nor the hashing itself holds the store.
Result<bool> StoreRules::CheckPassword(int64_t player_id, std::string_view password) {
  PD_TRY_ASSIGN(std::optional<std::string> hash,
                Run<std::optional<std::string>>("password", Access::kRead, [&](StoreTx& tx) {
                  return tx.PasswordHash(player_id);
                }));
  if (!hash) return false;
  return hasher_.Verify(*hash, password);
}

Result<std::optional<std::vector<int64_t>>> StoreRules::RemovePlayer(int64_t player_id,
                                                                     int recent_messages) {
  using Removed = std::optional<std::vector<int64_t>>;
  return Run<Removed>("account removal", Access::kWrite, [&](StoreTx& tx) -> Result<Removed> {
    // Collected before the delete, because the cascade takes the messages along and they could not
    // be listed afterwards.
    PD_TRY_ASSIGN(std::vector<int64_t> ids, tx.ShownMessagesOf(player_id, recent_messages));
    // The rest goes with the row: every table that names a player deletes on cascade.
    PD_TRY_ASSIGN(bool removed, tx.DeletePlayer(player_id));
    // nullopt means there was no such player; a player without recent messages gives an empty list
    // instead.
    if (!removed) return Removed();
    return Removed(std::move(ids));
  });
}

// The token is handed out only after the transaction has succeeded, and this is the one time it
// can be: the store keeps digests from which it cannot be recovered.
Result<std::string> StoreRules::CreateSession(int64_t player_id, bool receipts) {
  std::string token = NewSessionToken();
  // Read once, so the sweep of expired sessions and the new session's start and expiry agree on
  // the time.
  const int64_t now = EpochSeconds(Now());
  PD_TRY(Transact("session", Access::kWrite, [&](StoreTx& tx) -> Result<void> {
    // Expired sessions are swept here rather than by a timer.
    PD_TRY(tx.DeleteExpiredSessions(now));
    // One row holds two digests, of the session token and of the link token derived from it, so
    // either finds the same session but neither passes as the other. With session_days at 30 the
    // expiry is 30 days after now; the product is computed in 64 bits. The row goes in before the
    // trim, so the new session counts towards the player's bound.
    PD_TRY(tx.InsertSession(
        NewSession{TokenDigest(token), TokenDigest(wire::LinkToken(token)), player_id, now,
                   now + int64_t{options_.session_days} * draw::kSecondsPerDay, receipts}));
    // Every sign-in makes a session: without a bound per player, repeated sign-ins
    // would grow the table for the whole session lifetime.
    return tx.TrimSessions(player_id, options_.max_sessions_per_player);
  }));
  return token;
}

// Common path of the session and link lookups; kind tells the store which digest to match. An
// empty or overlong token gets the same answer as an unknown one, without hashing or a
// transaction.
Result<std::optional<int64_t>> StoreRules::LivePlayer(TokenKind kind, std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return std::optional<int64_t>();
  return Run<std::optional<int64_t>>("session", Access::kRead, [&](StoreTx& tx) {
    return tx.LiveSessionPlayer(kind, TokenDigest(token), EpochSeconds(Now()));
  });
}

Result<std::optional<int64_t>> StoreRules::SessionPlayer(std::string_view token) {
  return LivePlayer(TokenKind::kSession, token);
}

Result<bool> StoreRules::SessionBelongsTo(std::string_view token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, SessionPlayer(token));
  // Without a live session owner is empty and the answer is false before it is dereferenced. The
  // last test keeps zero and negative ids from ever matching.
  return owner && *owner == player_id && player_id > 0;
}

Result<std::optional<int64_t>> StoreRules::LinkTokenPlayer(std::string_view link_token) {
  return LivePlayer(TokenKind::kLink, link_token);
}

Result<bool> StoreRules::LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, LinkTokenPlayer(link_token));
  return owner && *owner == player_id && player_id > 0;
}

// Bounds the token as LivePlayer does, but answers false where that gives nullopt.
Result<bool> StoreRules::SendsReceipts(TokenKind kind, std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  return Run<bool>("session", Access::kRead, [&](StoreTx& tx) {
    return tx.ReceiptsAnnounced(kind, TokenDigest(token), EpochSeconds(Now()));
  });
}

Result<bool> StoreRules::SessionSendsReceipts(std::string_view session) {
  return SendsReceipts(TokenKind::kSession, session);
}

Result<bool> StoreRules::LinkSendsReceipts(std::string_view link_token) {
  return SendsReceipts(TokenKind::kLink, link_token);
}

// Stores the time of the check on the session, which DeleteConfirmedBy later measures its window
// from.
Result<void> StoreRules::MarkDeleteConfirmed(std::string_view token) {
  return Transact("deletion check", Access::kWrite, [&](StoreTx& tx) {
    return tx.MarkDeleteConfirmed(TokenDigest(token), EpochSeconds(Now()));
  });
}

Result<bool> StoreRules::DeleteConfirmed(std::string_view token, int64_t player_id) {
  return DeleteConfirmedBy(TokenKind::kSession, token, player_id);
}

Result<bool> StoreRules::DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) {
  return DeleteConfirmedBy(TokenKind::kLink, link_token, player_id);
}

Result<void> StoreRules::NoteLinkChecks(std::string_view link_token, int64_t player_id,
                                        const std::optional<LinkChecks>& passed) {
  // A token that cannot name a session is ignored with Ok, so the caller sees no error and nothing
  // is written.
  if (link_token.empty() || link_token.size() > kMaxTokenBytes) return Ok();
  return Transact("link checks", Access::kWrite, [&](StoreTx& tx) {
    return tx.SetLinkChecks(TokenDigest(link_token), player_id, passed);
  });
}

Result<std::optional<LinkChecks>> StoreRules::LinkChecksOf(std::string_view link_token,
                                                           int64_t player_id) {
  if (link_token.empty() || link_token.size() > kMaxTokenBytes) return std::optional<LinkChecks>();
  return Run<std::optional<LinkChecks>>("link checks", Access::kRead, [&](StoreTx& tx) {
    return tx.ReadLinkChecks(TokenDigest(link_token), player_id, EpochSeconds(Now()));
  });
}

// Both kinds of token lead to the one mark, so a check made through the web session also counts on
// the game link. At now = 10000 the window reaches back to 9400.
Result<bool> StoreRules::DeleteConfirmedBy(TokenKind kind, std::string_view token,
                                           int64_t player_id) {
  const int64_t now = EpochSeconds(Now());
  return Run<bool>("deletion check", Access::kRead, [&](StoreTx& tx) {
    return tx.DeleteConfirmedSince(kind, TokenDigest(token), player_id, now,
                                   now - kDeleteConfirmWindowS);
  });
}

// Answers from a read transaction when the device has an owner, and opens a write transaction only
// for an unbound one. kOk means the player is not refused; it does not promise that a binding was
// stored.
Result<DeviceOutcome> StoreRules::BindDevice(std::string_view device_id, int64_t player_id) {
  // An empty id is what a client sends when it could not read one: nothing to bind.
  if (device_id.empty()) return DeviceOutcome::kOk;
  // An id of exactly 128 bytes still goes on to be bound; from 129 it is logged and skipped.
  if (device_id.size() > kMaxDeviceIdBytes) {
    spdlog::warn("db: a device id of {} bytes from player {} is not bound", device_id.size(),
                 player_id);
    return DeviceOutcome::kOk;
  }
  // A device bound already keeps its owner (until the owner's account goes, and
  // with it the binding): the answer needs no write.
  PD_TRY_ASSIGN(std::optional<int64_t> owner,
                Run<std::optional<int64_t>>("device", Access::kRead, [&](StoreTx& tx) {
                  return tx.DeviceOwner(device_id);
                }));
  if (owner) return *owner == player_id ? DeviceOutcome::kOk : DeviceOutcome::kRefused;
  return Run<DeviceOutcome>("device", Access::kWrite,
                            [&](StoreTx& tx) { return BindDeviceIn(tx, device_id, player_id); });
}

Result<DeviceOutcome> StoreRules::BindDeviceIn(StoreTx& tx, std::string_view device_id,
                                               int64_t player_id) {
  // Looked up again, since another request may have bound the device after BindDevice's read
  // transaction ended. It also precedes the count, so a player at the bound is still recognised on
  // a device already theirs.
  PD_TRY_ASSIGN(std::optional<int64_t> owner, tx.DeviceOwner(device_id));
  if (owner) return *owner == player_id ? DeviceOutcome::kOk : DeviceOutcome::kRefused;
  // One player sending ever new ids must not grow the table without end.
  PD_TRY_ASSIGN(int64_t devices, tx.DeviceCount(player_id));
  // With a bound of 10, the tenth device is stored and the eleventh is not. The player is let in
  // all the same, as the bound limits rows and not sign-ins.
  if (devices >= options_.max_devices_per_player) {
    spdlog::warn("db: player {} already has {} devices; a further one is not bound", player_id,
                 devices);
    return DeviceOutcome::kOk;
  }
  // A device no account had used is the account's own (a referral waits for a
  // ticket earned with one).
  PD_TRY_ASSIGN(bool inserted, tx.InsertDevice(device_id, player_id, EpochSeconds(Now())));
  if (!inserted) {
    // Another process bound it a moment ago (or the player is gone).
    PD_TRY_ASSIGN(std::optional<int64_t> now_owner, tx.DeviceOwner(device_id));
    // Only another player's binding is a refusal. If two requests of the same player raced, the
    // owner is that player and the answer stays kOk.
    if (now_owner && *now_owner != player_id) return DeviceOutcome::kRefused;
  }
  return DeviceOutcome::kOk;
}

// Runs in the caller's transaction. A return ahead of ClearReferralPending leaves the referral
// waiting, so the next earned ticket tries again.
Result<void> StoreRules::CreditPendingReferral(StoreTx& tx, int64_t referred_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> referrer, tx.PendingReferrer(referred_id));
  if (!referrer) return Ok();
  // No value means nothing is pending; zero means a referral is pending with nobody to credit, and
  // clearing it spares later tickets the same lookup.
  if (*referrer == 0) return tx.ClearReferralPending(referred_id);  // the referrer is gone
  // A made-up id costs nothing, but each one is its account's own only once, and
  // a failure text in place of an id is no device at all.
  PD_TRY_ASSIGN(std::vector<std::string> devices, tx.DevicesOf(referred_id));
  // One proper digest among the devices is enough. An account without devices also ends here,
  // because none_of is true for an empty list.
  if (std::none_of(devices.begin(), devices.end(), IsDeviceDigest)) {
    spdlog::warn(
        "db: player {} earned a ticket without a device of its own; referrer {} not "
        "credited",
        referred_id, *referrer);
    return Ok();
  }
  PD_TRY(tx.EnsureCounters(*referrer, CurrentPeriod()));
  PD_TRY_ASSIGN(int64_t credited, tx.ReferralCreditsOfPeriod(*referrer));
  // With a bound of 5, a referrer at 4 credits gets the fifth, and at 5 the referral waits for a
  // ticket earned in a later period.
  if (credited >= options_.max_referral_credits_per_period) {
    spdlog::warn("db: referrer {} has had {} referrals credited this period; player {}'s waits",
                 *referrer, credited, referred_id);
    return Ok();
  }
  // The mark is cleared in the same transaction that pays the credit, so a later ticket finds
  // nothing pending and the referrer is paid once per account.
  PD_TRY(tx.ClearReferralPending(referred_id));
  PD_TRY(tx.CreditReferral(*referrer, options_.referral_tickets));
  spdlog::info("db: player {} earned its first ticket; its referrer {} credited", referred_id,
               *referrer);
  return Ok();
}

}  // namespace pd::devserver::store
