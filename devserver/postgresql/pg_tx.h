// The SQL of the PostgreSQL store's steps (store/store_tx.h), in one libpqxx
// transaction. Every libpqxx exception stays inside a step: a statement that
// fails or a lost connection is a failed result with PostgreSQL's message, named
// by the operation it ran under.
#pragma once

#include "devserver/store/store_tx.h"

namespace pqxx {
class dbtransaction;
}  // namespace pqxx

namespace pd::devserver::postgresql {

class PgTx final : public store::StoreTx {
 public:
  // `what` names the operation in errors; both must outlive this object.
  PgTx(pqxx::dbtransaction& tx, const char* what) : tx_(tx), what_(what) {}
  // Whether a step found the connection lost: it is then made again.
  bool broken() const { return broken_; }

  Result<bool> NameTaken(std::string_view key, std::string_view shown) override;
  Result<bool> EmailTaken(std::string_view email) override;
  Result<std::optional<int64_t>> PlayerByRefCode(std::string_view code) override;
  Result<bool> RefCodeTaken(int64_t code) override;
  Result<bool> InsertPlayer(const store::NewPlayer& player) override;
  Result<std::optional<store::PlayerRow>> PlayerByEmail(std::string_view email) override;
  Result<std::optional<store::PlayerRow>> PlayerById(int64_t id) override;
  Result<std::optional<std::string>> PasswordHash(int64_t player_id) override;
  Result<std::vector<int64_t>> ShownMessagesOf(int64_t player_id, int recent) override;
  Result<bool> DeletePlayer(int64_t player_id) override;
  Result<void> LockNameKeys() override;
  Result<std::optional<std::string>> NameKeyForm() override;
  Result<void> SetNameKeyForm(std::string_view form) override;
  Result<std::vector<std::pair<int64_t, std::string>>> PlayerNames() override;
  Result<void> ClearNameKeys() override;
  Result<void> SetNameKey(int64_t player_id, std::string_view key) override;

  Result<void> DeleteExpiredSessions(int64_t now) override;
  Result<void> InsertSession(const store::NewSession& session) override;
  Result<void> TrimSessions(int64_t player_id, int keep) override;
  Result<std::optional<int64_t>> LiveSessionPlayer(store::TokenKind kind, std::string_view digest,
                                                   int64_t now) override;
  Result<bool> ReceiptsAnnounced(store::TokenKind kind, std::string_view digest,
                                 int64_t now) override;
  Result<void> MarkDeleteConfirmed(std::string_view session_digest, int64_t now) override;
  Result<bool> DeleteConfirmedSince(store::TokenKind kind, std::string_view digest,
                                    int64_t player_id, int64_t now, int64_t since) override;
  Result<void> SetLinkChecks(std::string_view link_digest, int64_t player_id,
                             const std::optional<store::LinkChecks>& passed) override;
  Result<std::optional<store::LinkChecks>> ReadLinkChecks(std::string_view link_digest,
                                                          int64_t player_id, int64_t now) override;

  Result<std::optional<int64_t>> DeviceOwner(std::string_view device_id) override;
  Result<int64_t> DeviceCount(int64_t player_id) override;
  Result<std::optional<int64_t>> PendingReferrer(int64_t player_id) override;
  Result<bool> InsertDevice(std::string_view device_id, int64_t player_id, int64_t now) override;
  Result<void> ClearReferralPending(int64_t player_id) override;
  Result<std::vector<std::string>> DevicesOf(int64_t player_id) override;
  Result<void> CreditReferral(int64_t referrer_id, int64_t tickets) override;
  Result<int64_t> ReferralCreditsOfPeriod(int64_t player_id) override;

  Result<void> EnsureCounters(int64_t player_id, int64_t period) override;
  Result<std::optional<store::Counters>> ReadCounters(int64_t player_id) override;
  Result<void> MarkFirstLoginSeen(int64_t player_id) override;
  Result<int64_t> Tickets(int64_t player_id) override;
  Result<void> LockCounters(int64_t player_id) override;
  Result<std::optional<bool>> AwardCredited(int64_t player_id, std::string_view award_id) override;
  Result<bool> CountAdvert(int64_t player_id, store::AdvertKind kind, int64_t maximum) override;
  Result<void> NoteAward(int64_t player_id, std::string_view award_id, store::AdvertKind kind,
                         bool credited, int64_t now) override;

  Result<std::vector<store::PuzzleRow>> PuzzleRows(int64_t period) override;
  Result<void> InsertPuzzle(int64_t period, const store::PuzzleRow& row) override;
  Result<int64_t> SubmissionCount(int64_t player_id, int64_t period,
                                  std::string_view difficulty) override;
  Result<void> InsertSubmission(int64_t player_id, int64_t period, std::string_view difficulty,
                                bool correct, int64_t now) override;
  Result<bool> MarkSolved(int64_t player_id, sudoku::Difficulty d) override;

  Result<std::optional<store::Poster>> PosterOf(int64_t player_id) override;
  Result<int64_t> InsertChat(int64_t player_id, int64_t now, std::string_view text) override;
  Result<std::vector<store::ChatRecord>> RecentChat(int64_t viewer_id, int limit) override;
  Result<std::optional<int64_t>> MessageAuthor(int64_t message_id) override;
  Result<std::optional<bool>> MessageDeleted(int64_t message_id) override;
  Result<void> InsertReport(int64_t message_id, int64_t reporter_id, int64_t now) override;
  Result<void> InsertBlock(int64_t blocker_id, int64_t blocked_id, int64_t now) override;
  Result<void> DeleteBlock(int64_t blocker_id, int64_t blocked_id) override;
  Result<bool> IsModerator(int64_t player_id) override;
  Result<bool> HideMessage(int64_t message_id, int64_t moderator_id) override;
  Result<void> BanPlayer(int64_t player_id) override;
  Result<std::vector<int64_t>> BlockersOf(int64_t author_id) override;

  Result<std::vector<store::LeaderRow>> Leaderboard(int64_t period, int limit) override;
  Result<std::vector<store::DrawResult>> Draws(int limit) override;
  Result<std::optional<store::DrawResult>> Draw(int64_t period) override;
  Result<std::vector<draw::DrawEntry>> DrawEntries(int64_t period) override;
  Result<void> RecordPastDraw(const store::DrawResult& draw) override;
  Result<std::vector<int64_t>> DuePeriods(int64_t now) override;
  Result<void> LockDraws() override;
  Result<bool> IsDrawn(int64_t period) override;
  Result<std::vector<store::TicketHolder>> TicketTable(int64_t period) override;
  Result<void> InsertDraw(const store::DrawResult& draw, int64_t drawn_at) override;
  Result<void> InsertDrawEntry(int64_t period, const draw::DrawEntry& entry) override;
  Result<void> MoveCounters(int64_t from_period, int64_t to_period) override;
  Result<void> ClearFirstLogins() override;
  Result<std::optional<std::string>> SealedSeed(int64_t period) override;
  Result<std::optional<std::string>> SeedCommitment(int64_t period) override;
  Result<void> InsertSeed(int64_t period, std::string_view commitment, std::string_view sealed_seed,
                          int64_t now) override;

 private:
  // Runs one step's statements; an exception becomes the step's error.
  template <typename F>
  auto Guard(F step) -> Result<decltype(step())>;

  pqxx::dbtransaction& tx_;
  const char* what_;
  bool broken_ = false;
};

}  // namespace pd::devserver::postgresql
