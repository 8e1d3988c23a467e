// The store on PostgreSQL (libpqxx), for back ends of several processes on one
// database: the same operations and outcomes as the SQLite store (db.h), with
// the database doing the locking. A small pool of connections serves the
// threads; each operation is one transaction (the draw and a referral credit
// included), so that what one process writes is whole when another reads it.
// The draw of a period runs in one process only: the drawing transaction holds
// a transaction-scoped advisory lock and claims the period's row.
//
// Every libpqxx exception stays inside: a statement that fails, a lost
// connection or a refused login is a failed result with PostgreSQL's message
// (the password in the address never appears in it).
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/sqlite/sqlite_store.h"
#include "devserver/store/credentials.h"

namespace pqxx {
class dbtransaction;
}  // namespace pqxx

namespace pd::devserver::postgresql {

inline constexpr int kPgSchemaVersion = 6;

// The address without its password, for log lines: "postgresql://app:***@db:5432/prize".
std::string DescribePgUri(std::string_view uri);

struct PgOptions {
  // postgresql://user:password@host:port/database, or libpq's key=value form.
  std::string uri;
  size_t connections = 8;
  // The rules (clock, seeds, bounds) are the SQLite store's; `file` is not used.
  sqlite::DbOptions rules;
};

class PgDatabase final : public store::Store {
 public:
  // Connects and brings the schema up to date (under an advisory lock, so that
  // processes starting together migrate once). Fails with the reason when the
  // database cannot be reached, refuses the login or holds a newer schema.
  static Result<std::unique_ptr<PgDatabase>> Open(PgOptions options);
  ~PgDatabase() override;

  Result<int> SchemaVersion() override;
  draw::UtcTimePoint Now() const override { return options_.rules.clock(); }
  int64_t CurrentPeriod() const override { return draw::PeriodEnd(options_.rules.clock()); }

  Result<store::RegisterOutcome> Register(std::string_view username, std::string_view password,
                                          std::string_view email, std::string_view code,
                                          bool admin = false) override;
  Result<std::optional<store::PlayerRow>> FindPlayerByEmail(std::string_view email) override;
  Result<std::optional<store::PlayerRow>> FindPlayerById(int64_t id) override;
  Result<bool> CheckPassword(int64_t player_id, std::string_view password) override;
  uint64_t password_checks() const override { return hasher_.checks(); }
  Result<std::optional<std::vector<int64_t>>> RemovePlayer(int64_t player_id,
                                                           int recent_messages) override;

  Result<std::string> CreateSession(int64_t player_id) override;
  Result<std::optional<int64_t>> SessionPlayer(std::string_view token) override;
  Result<bool> SessionBelongsTo(std::string_view token, int64_t player_id) override;
  Result<std::optional<int64_t>> LinkTokenPlayer(std::string_view link_token) override;
  Result<bool> LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) override;
  Result<void> MarkDeleteConfirmed(std::string_view token) override;
  Result<bool> DeleteConfirmed(std::string_view token, int64_t player_id) override;
  Result<bool> DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) override;

  Result<store::DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id) override;

  Result<store::Counters> GetCounters(int64_t player_id) override;
  Result<void> MarkFirstLoginSeen(int64_t player_id) override;
  Result<store::AwardOutcome> AwardAdvert(int64_t player_id, store::AdvertKind kind,
                                          int64_t maximum, int64_t& tickets,
                                          std::string_view award_id = {}) override;

  Result<std::array<sudoku::Puzzle, 3>> PeriodPuzzles() override;
  Result<store::SubmitOutcome> SubmitPuzzle(int64_t player_id, sudoku::Difficulty d,
                                            const sudoku::Grid& cells) override;
  Result<int64_t> SubmissionCount(int64_t player_id, sudoku::Difficulty d) override;

  Result<std::optional<store::ChatRecord>> PostChat(int64_t player_id,
                                                    std::string_view text) override;
  Result<std::vector<store::ChatRecord>> RecentChat(int64_t viewer_id, int limit) override;
  Result<store::ModerationOutcome> ReportChat(int64_t reporter_id, int64_t message_id) override;
  Result<store::ModerationOutcome> BlockAuthor(int64_t blocker_id, int64_t message_id) override;
  Result<store::ModerationOutcome> DeleteChat(int64_t moderator_id, int64_t message_id) override;
  Result<store::ModerationOutcome> BanAuthor(int64_t moderator_id, int64_t message_id) override;
  Result<bool> IsMessageDeleted(int64_t message_id) override;
  Result<std::vector<int64_t>> BlockersOf(int64_t author_id) override;

  Result<std::vector<store::LeaderRow>> Leaderboard(int limit) override;
  Result<std::vector<store::DrawResult>> Results(int limit) override;

  Result<int> RunDueDraws() override;
  Result<void> RecordDraw(const store::DrawResult& draw) override;
  Result<store::PeriodCommitment> CurrentCommitment() override;
  Result<std::optional<store::DrawResult>> FindDraw(int64_t period) override;
  Result<std::optional<draw::DrawExport>> ExportDraw(int64_t period) override;

 private:
  class Pool;
  explicit PgDatabase(PgOptions options);
  Result<void> Migrate();
  // Runs `body(tx)` in one transaction on a pooled connection; commits when
  // the body's result is good, rolls back otherwise. `what` names the operation
  // in the error.
  template <typename T, typename F>
  Result<T> InTransaction(const char* what, F body);
  Result<void> EnsureCounters(pqxx::dbtransaction& tx, int64_t player_id);
  Result<draw::DrawSeed> PeriodSeed(pqxx::dbtransaction& tx, int64_t period);
  Result<void> CreditReferrer(pqxx::dbtransaction& tx, int64_t referred_id, int64_t referrer);
  // The live session whose `column` (token_hash or link_hash, fixed names of
  // ours) is the digest of `token`.
  Result<std::optional<int64_t>> LivePlayerBy(const char* column, std::string_view token);
  Result<bool> DeleteConfirmedBy(const char* column, std::string_view token, int64_t player_id);
  // One due period drawn, or found drawn by another process (false).
  Result<bool> DrawPeriod(int64_t period, int64_t now);

  PgOptions options_;
  std::unique_ptr<Pool> pool_;
  store::PasswordHasher hasher_;
  std::mutex generate_mutex_;
  std::mutex seeded_mutex_;
  int64_t seeded_period_ = 0;
};

}  // namespace pd::devserver::postgresql
