// What an engine gives the store's rules (store_rules.h): the SQL of each step,
// run inside one transaction of the engine. A step is one statement, or a few
// with one purpose; it decides nothing that the rules decide. A step that fails
// is an error with the engine's message; "no such row" is an empty optional or
// false. Valid only inside the engine's Transact call that handed it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devserver/draw/draw_proof.h"
#include "devserver/store/store.h"
#include "devserver/sudoku/sudoku_generator.h"

namespace pd::devserver::store {

// The schema both engines keep: a store made or migrated by this build is at
// this version, and one at a newer version is refused.
inline constexpr int kSchemaVersion = 7;

// Which of a session's two digests a look-up names: the session token's own (the
// web service) or its link token's (the game link).
enum class TokenKind { kSession, kLink };

struct NewPlayer {
  std::string_view email;
  std::string_view shown_name;
  std::string_view name_key;
  std::string_view password_hash;
  int64_t ref_code = 0;
  int64_t referrer_id = 0;  // 0: none; otherwise the referral waits for a device
  bool admin = false;
  int64_t created_at = 0;
};

struct NewSession {
  std::string token_digest;
  std::string link_digest;
  int64_t player_id = 0;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  bool receipts = false;  // its sign-in announced receipts
};

// One stored puzzle as text: the difficulty's name and 81 digits each.
struct PuzzleRow {
  std::string difficulty;
  std::string givens;
  std::string solution;
};

// The author of a chat post as the post needs them.
struct Poster {
  std::string name;
  bool banned = false;
};

// A row of a period's ticket table with the holder's name.
struct TicketHolder {
  draw::DrawEntry entry;
  std::string name;
};

class StoreTx {
 public:
  virtual ~StoreTx() = default;

  // Players. Names are taken by their key or, for names an older build stored
  // without one, by the name itself; e-mail addresses without regard to case.
  virtual Result<bool> NameTaken(std::string_view key, std::string_view shown) = 0;
  virtual Result<bool> EmailTaken(std::string_view email) = 0;
  virtual Result<std::optional<int64_t>> PlayerByRefCode(std::string_view code) = 0;
  virtual Result<bool> RefCodeTaken(int64_t code) = 0;
  // False when a unique value was taken by another registration meanwhile.
  virtual Result<bool> InsertPlayer(const NewPlayer& player) = 0;
  virtual Result<std::optional<PlayerRow>> PlayerByEmail(std::string_view email) = 0;
  virtual Result<std::optional<PlayerRow>> PlayerById(int64_t id) = 0;
  virtual Result<std::optional<std::string>> PasswordHash(int64_t player_id) = 0;
  // The ids of the player's messages not deleted among the newest `recent`.
  virtual Result<std::vector<int64_t>> ShownMessagesOf(int64_t player_id, int recent) = 0;
  // The player's row, and with it everything that names the player; false when
  // there was no such player.
  virtual Result<bool> DeletePlayer(int64_t player_id) = 0;
  // The names' uniqueness keys (display_name.h): one remaking of them at a time
  // across every process on the store, until the transaction ends; the form
  // they were made in (nullopt: none recorded); every player's id and name,
  // oldest first; and each player's key.
  virtual Result<void> LockNameKeys() = 0;
  virtual Result<std::optional<std::string>> NameKeyForm() = 0;
  virtual Result<void> SetNameKeyForm(std::string_view form) = 0;
  virtual Result<std::vector<std::pair<int64_t, std::string>>> PlayerNames() = 0;
  virtual Result<void> ClearNameKeys() = 0;
  virtual Result<void> SetNameKey(int64_t player_id, std::string_view key) = 0;

  // Sessions, named by digests.
  virtual Result<void> DeleteExpiredSessions(int64_t now) = 0;
  virtual Result<void> InsertSession(const NewSession& session) = 0;
  // Keeps the player's `keep` newest sessions.
  virtual Result<void> TrimSessions(int64_t player_id, int keep) = 0;
  virtual Result<std::optional<int64_t>> LiveSessionPlayer(TokenKind kind, std::string_view digest,
                                                           int64_t now) = 0;
  // false also for a session that is not live.
  virtual Result<bool> ReceiptsAnnounced(TokenKind kind, std::string_view digest, int64_t now) = 0;
  virtual Result<void> MarkDeleteConfirmed(std::string_view session_digest, int64_t now) = 0;
  // Whether the live session of `player_id` that `digest` names had its deletion
  // confirmed at `since` or later.
  virtual Result<bool> DeleteConfirmedSince(TokenKind kind, std::string_view digest,
                                            int64_t player_id, int64_t now, int64_t since) = 0;
  // The checks a link's sign-in passed, kept with the session of link digest
  // `link_digest` (nullopt clears them); read back for a live session only.
  virtual Result<void> SetLinkChecks(std::string_view link_digest, int64_t player_id,
                                     const std::optional<LinkChecks>& passed) = 0;
  virtual Result<std::optional<LinkChecks>> ReadLinkChecks(std::string_view link_digest,
                                                           int64_t player_id, int64_t now) = 0;

  // Devices and referrals.
  virtual Result<std::optional<int64_t>> DeviceOwner(std::string_view device_id) = 0;
  virtual Result<int64_t> DeviceCount(int64_t player_id) = 0;
  // The referrer of a player whose referral waits for a device of its own (0:
  // the referrer's account is gone); nullopt when no referral waits.
  virtual Result<std::optional<int64_t>> PendingReferrer(int64_t player_id) = 0;
  // False when nothing was bound: the device was bound meanwhile, or the player
  // is gone.
  virtual Result<bool> InsertDevice(std::string_view device_id, int64_t player_id, int64_t now) = 0;
  virtual Result<void> ClearReferralPending(int64_t player_id) = 0;
  // The ids of the devices bound to the player.
  virtual Result<std::vector<std::string>> DevicesOf(int64_t player_id) = 0;
  // One referral more for the referrer, with `tickets` on its account and on its
  // counters, which count the referrals credited in the period too.
  virtual Result<void> CreditReferral(int64_t referrer_id, int64_t tickets) = 0;
  // The referrals credited to the player in its counters' period (0 without a row).
  virtual Result<int64_t> ReferralCreditsOfPeriod(int64_t player_id) = 0;

  // The period's counters.
  // The player's counters row for `period` when it has none (nothing for a
  // player who is gone).
  virtual Result<void> EnsureCounters(int64_t player_id, int64_t period) = 0;
  virtual Result<std::optional<Counters>> ReadCounters(int64_t player_id) = 0;
  virtual Result<void> MarkFirstLoginSeen(int64_t player_id) = 0;
  // 0 without a counters row.
  virtual Result<int64_t> Tickets(int64_t player_id) = 0;
  // Orders the reports of one award that arrive at once (over both doors, or
  // from two processes) until the transaction ends, so that the second finds
  // the first's note.
  virtual Result<void> LockCounters(int64_t player_id) = 0;
  // Whether the award paid when it was first counted; nullopt when it was not.
  virtual Result<std::optional<bool>> AwardCredited(int64_t player_id,
                                                    std::string_view award_id) = 0;
  // One advert of `kind` and its ticket, unless `maximum` of that kind is
  // reached (false).
  virtual Result<bool> CountAdvert(int64_t player_id, AdvertKind kind, int64_t maximum) = 0;
  virtual Result<void> NoteAward(int64_t player_id, std::string_view award_id, AdvertKind kind,
                                 bool credited, int64_t now) = 0;

  // Puzzles.
  virtual Result<std::vector<PuzzleRow>> PuzzleRows(int64_t period) = 0;
  // The first set stored for a period and difficulty stays.
  virtual Result<void> InsertPuzzle(int64_t period, const PuzzleRow& row) = 0;
  virtual Result<int64_t> SubmissionCount(int64_t player_id, int64_t period,
                                          std::string_view difficulty) = 0;
  virtual Result<void> InsertSubmission(int64_t player_id, int64_t period,
                                        std::string_view difficulty, bool correct, int64_t now) = 0;
  // The puzzle solved, with its ticket; false when it was solved before.
  virtual Result<bool> MarkSolved(int64_t player_id, sudoku::Difficulty d) = 0;

  // Chat.
  virtual Result<std::optional<Poster>> PosterOf(int64_t player_id) = 0;
  // The new message's id.
  virtual Result<int64_t> InsertChat(int64_t player_id, int64_t now, std::string_view text) = 0;
  virtual Result<std::vector<ChatRecord>> RecentChat(int64_t viewer_id, int limit) = 0;
  virtual Result<std::optional<int64_t>> MessageAuthor(int64_t message_id) = 0;
  virtual Result<std::optional<bool>> MessageDeleted(int64_t message_id) = 0;
  // One report per reporter and message.
  virtual Result<void> InsertReport(int64_t message_id, int64_t reporter_id, int64_t now) = 0;
  // One block per pair.
  virtual Result<void> InsertBlock(int64_t blocker_id, int64_t blocked_id, int64_t now) = 0;
  // No block of that pair afterwards (none before is no error).
  virtual Result<void> DeleteBlock(int64_t blocker_id, int64_t blocked_id) = 0;
  virtual Result<bool> IsModerator(int64_t player_id) = 0;
  // Deletes a message not deleted yet; false when there was none.
  virtual Result<bool> HideMessage(int64_t message_id, int64_t moderator_id) = 0;
  // Bans the player unless it is a moderator.
  virtual Result<void> BanPlayer(int64_t player_id) = 0;
  virtual Result<std::vector<int64_t>> BlockersOf(int64_t author_id) = 0;

  // Lists and draws.
  virtual Result<std::vector<LeaderRow>> Leaderboard(int64_t period, int limit) = 0;
  // Newest first.
  virtual Result<std::vector<DrawResult>> Draws(int limit) = 0;
  virtual Result<std::optional<DrawResult>> Draw(int64_t period) = 0;
  // Ascending by player id.
  virtual Result<std::vector<draw::DrawEntry>> DrawEntries(int64_t period) = 0;
  // A draw of the past as it stands, made at its period's end; a period that
  // has a draw keeps it.
  virtual Result<void> RecordPastDraw(const DrawResult& draw) = 0;
  // The periods of counters rows that have ended at `now`, oldest first.
  virtual Result<std::vector<int64_t>> DuePeriods(int64_t now) = 0;
  // One draw at a time across every process on the store, until the
  // transaction ends.
  virtual Result<void> LockDraws() = 0;
  virtual Result<bool> IsDrawn(int64_t period) = 0;
  // The period's players with tickets, ascending by id.
  virtual Result<std::vector<TicketHolder>> TicketTable(int64_t period) = 0;
  virtual Result<void> InsertDraw(const DrawResult& draw, int64_t drawn_at) = 0;
  virtual Result<void> InsertDrawEntry(int64_t period, const draw::DrawEntry& entry) = 0;
  // Every counters row of `from_period`, zeroed, into `to_period`.
  virtual Result<void> MoveCounters(int64_t from_period, int64_t to_period) = 0;
  // first_login 0 for every player.
  virtual Result<void> ClearFirstLogins() = 0;
  virtual Result<std::optional<std::string>> SealedSeed(int64_t period) = 0;
  virtual Result<std::optional<std::string>> SeedCommitment(int64_t period) = 0;
  // The first seed stored for a period stays.
  virtual Result<void> InsertSeed(int64_t period, std::string_view commitment,
                                  std::string_view sealed_seed, int64_t now) = 0;
};

}  // namespace pd::devserver::store
