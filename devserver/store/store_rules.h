// The store's rules, written once: every operation of `Store` (store.h) as steps
// of SQL that an engine gives it (store_tx.h), in the engine's transactions. An
// engine derives from StoreRules, opens its database and runs each transaction in
// RunTransaction (Transact times it); it decides nothing itself.
//
//   class SqliteStore final : public StoreRules {
//     Result<void> RunTransaction(const char* what, Access access, const TxBody& body) override;
//   };
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/draw/draw_proof.h"
#include "devserver/draw/period.h"
#include "devserver/store/credentials.h"
#include "devserver/store/store.h"
#include "devserver/store/store_tx.h"
#include "devserver/sudoku/sudoku_generator.h"

namespace pd::devserver::store {

// What the rules are set to. Both engines take the same options.
struct StoreOptions {
  // The SQLite engine's file (":memory:" for tests that need none). The
  // PostgreSQL engine names its database by its address (PgOptions) instead.
  std::filesystem::path file;
  draw::UtcClock clock = draw::SystemUtcClock();
  sudoku::RandomBelow random = sudoku::CryptoRandomBelow();  // referral codes, puzzles
  sudoku::RandomBelow puzzle_random;  // puzzles, when set (a repeatable demonstration)
  // The secret seed of each period, from which its draw follows (draw_proof.h).
  std::function<draw::DrawSeed()> draw_seed = draw::RandomDrawSeed;
  // Seals the seeds until their draw. The program reads it from a key file that
  // every process on one store shares; this default suits a store that lives no
  // longer than the object.
  draw::SeedKey seed_key = draw::RandomSeedKey();
  int session_days = 30;
  int max_sessions_per_player = 10;  // older ones end when a newer sign-in would pass this
  int max_devices_per_player = 16;   // further devices are used unbound
  // Per player, puzzle and period; later boards are graded, not kept.
  int max_submissions_kept = 100;
  // Tickets credited to a referrer once the referred account has earned a ticket
  // (an advert or a puzzle) with a device of its own (one no other account has
  // used), and how many referrals a referrer is credited at most per period
  // (a day); one past that waits for a later ticket of the referred account.
  int referral_tickets = 1;
  int max_referral_credits_per_period = 10;
  int64_t prize_money = 100;  // the prize of each draw
  // argon2id cost: the interactive limits in service; the minimum in tests that
  // create hundreds of accounts.
  bool minimum_password_cost = false;
};

class StoreRules : public Store {
 public:
  ~StoreRules() override;

  draw::UtcTimePoint Now() const final { return options_.clock(); }
  int64_t CurrentPeriod() const final { return draw::PeriodEnd(options_.clock()); }

  Result<RegisterOutcome> Register(std::string_view username, std::string_view password,
                                   std::string_view email, std::string_view code,
                                   bool admin = false) final;
  Result<std::optional<PlayerRow>> FindPlayerByEmail(std::string_view email) final;
  Result<std::optional<PlayerRow>> FindPlayerById(int64_t id) final;
  Result<bool> CheckPassword(int64_t player_id, std::string_view password) final;
  Result<std::optional<std::vector<int64_t>>> RemovePlayer(int64_t player_id,
                                                           int recent_messages) final;
  uint64_t password_checks() const final { return hasher_.checks(); }

  Result<std::string> CreateSession(int64_t player_id, bool receipts = false) final;
  Result<std::optional<int64_t>> SessionPlayer(std::string_view token) final;
  Result<bool> SessionBelongsTo(std::string_view token, int64_t player_id) final;
  Result<std::optional<int64_t>> LinkTokenPlayer(std::string_view link_token) final;
  Result<bool> LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) final;
  Result<bool> SessionSendsReceipts(std::string_view session) final;
  Result<bool> LinkSendsReceipts(std::string_view link_token) final;
  Result<void> MarkDeleteConfirmed(std::string_view token) final;
  Result<bool> DeleteConfirmed(std::string_view token, int64_t player_id) final;
  Result<bool> DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) final;
  Result<void> NoteLinkChecks(std::string_view link_token, int64_t player_id,
                              const std::optional<LinkChecks>& passed) final;
  Result<std::optional<LinkChecks>> LinkChecksOf(std::string_view link_token,
                                                 int64_t player_id) final;
  Result<DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id) final;

  Result<Counters> GetCounters(int64_t player_id) final;
  Result<void> MarkFirstLoginSeen(int64_t player_id) final;
  Result<AwardOutcome> AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                   int64_t& tickets, std::string_view award_id = {}) final;
  Result<std::array<sudoku::Puzzle, 3>> PeriodPuzzles() final;
  Result<SubmitOutcome> SubmitPuzzle(int64_t player_id, sudoku::Difficulty d,
                                     const sudoku::Grid& cells) final;
  Result<int64_t> SubmissionCount(int64_t player_id, sudoku::Difficulty d) final;

  Result<std::optional<ChatRecord>> PostChat(int64_t player_id, std::string_view text) final;
  Result<std::vector<ChatRecord>> RecentChat(int64_t viewer_id, int limit) final;
  Result<ModerationOutcome> ReportChat(int64_t reporter_id, int64_t message_id) final;
  Result<ModerationOutcome> BlockAuthor(int64_t blocker_id, int64_t message_id,
                                        int64_t& author_id) final;
  Result<ModerationOutcome> UnblockAuthor(int64_t blocker_id, int64_t message_id,
                                          int64_t& author_id) final;
  Result<ModerationOutcome> DeleteChat(int64_t moderator_id, int64_t message_id) final;
  Result<ModerationOutcome> BanAuthor(int64_t moderator_id, int64_t message_id) final;
  Result<bool> IsMessageDeleted(int64_t message_id) final;
  Result<std::vector<int64_t>> BlockersOf(int64_t author_id) final;

  Result<std::vector<LeaderRow>> Leaderboard(int limit) final;
  Result<std::vector<DrawResult>> Results(int limit) final;
  Result<int> RunDueDraws() final;
  Result<void> RecordDraw(const DrawResult& draw) final;
  Result<PeriodCommitment> CurrentCommitment() final;
  Result<std::optional<DrawResult>> FindDraw(int64_t period) final;
  Result<std::optional<draw::DrawExport>> ExportDraw(int64_t period) final;

 protected:
  // kRead: look-ups only; an engine may run each statement on its own. kWrite:
  // one transaction that takes the store's write lock at its start, whole or not
  // at all.
  enum class Access { kRead, kWrite };
  using TxBody = std::function<Result<void>(StoreTx& tx)>;

  explicit StoreRules(StoreOptions options);
  // Runs `body` in one transaction of the engine, committed when the body
  // succeeds and rolled back when it fails; `what` names the operation in the
  // engine's errors and in the store's time histogram. Never called from inside
  // a body.
  Result<void> Transact(const char* what, Access access, const TxBody& body);
  // The engine's part of Transact.
  virtual Result<void> RunTransaction(const char* what, Access access, const TxBody& body) = 0;
  const StoreOptions& options() const { return options_; }
  // Makes every name's uniqueness key again when they were made in another form
  // than this build's (display_name.h), as after an upgrade of ICU: the older of
  // two names that now share a key keeps it, the newer none (its name still
  // counts as taken by itself). The engine's Open calls it once its schema is
  // up to date.
  Result<void> RemakeNameKeys();

 private:
  // Transact for a body with a value.
  template <typename T, typename F>
  Result<T> Run(const char* what, Access access, F&& body);

  Result<std::optional<int64_t>> LivePlayer(TokenKind kind, std::string_view token);
  Result<bool> SendsReceipts(TokenKind kind, std::string_view token);
  Result<bool> DeleteConfirmedBy(TokenKind kind, std::string_view token, int64_t player_id);
  // The checks of BindDevice inside its transaction.
  Result<DeviceOutcome> BindDeviceIn(StoreTx& tx, std::string_view device_id, int64_t player_id);
  // After a ticket the player earned, inside its transaction: the referral that
  // waits for it is credited, unless the player has no device of its own or the
  // referrer has had the period's most (logged; the referral waits on).
  Result<void> CreditPendingReferral(StoreTx& tx, int64_t referred_id);
  // The period's puzzles as stored: true when all three read.
  Result<bool> LoadPuzzles(int64_t period, std::array<sudoku::Puzzle, 3>& out, bool (&have)[3]);
  // One due period drawn (true), or found drawn by another process (false).
  Result<bool> DrawPeriod(int64_t period, int64_t now);
  // The draw of one period inside its transaction.
  Result<bool> DrawPeriodIn(StoreTx& tx, int64_t period, int64_t now, DrawResult& result);
  // The seed of the period that has begun, so that its commitment is out before
  // any ticket of it counts; a failure is logged, and tried again at the next
  // period's start.
  void SeedCurrentPeriod(int64_t now);
  // The period's seed, made and stored sealed when it has none yet.
  Result<draw::DrawSeed> PeriodSeed(StoreTx& tx, int64_t period);

  StoreOptions options_;
  PasswordHasher hasher_;
  std::mutex generate_mutex_;              // one generation of a period's puzzles at a time
  std::mutex seeded_mutex_;                // one seeding at a time
  std::atomic<int64_t> seeded_period_{0};  // the current period whose seed exists
};

}  // namespace pd::devserver::store
