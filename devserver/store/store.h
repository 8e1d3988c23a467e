// The back end's store: players, sessions, devices, referrals, per-period
// counters, puzzles, chat with moderation, draws and results. The `Store`
// interface below states each operation's contract, once; two engines keep it:
// SQLite (sqlite/sqlite_store.h, one file: the default) and PostgreSQL
// (postgresql/pg_store.h, several processes on one database).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/draw/draw_proof.h"
#include "devserver/draw/period.h"
#include "devserver/sudoku/sudoku_generator.h"

namespace pd::devserver::store {

struct PlayerRow {
  int64_t id = 0;
  std::string email;
  std::string display_name;
  int64_t ref_code = 0;
  int64_t referrals = 0;
  int64_t referral_tickets = 0;
  bool admin = false;
  bool banned = false;
};

// The player's figures of the current period.
struct Counters {
  int64_t tickets = 0;
  int64_t audio = 0;
  int64_t video = 0;
  int64_t first_login = 0;
  int64_t easy = 0;
  int64_t medium = 0;
  int64_t hard = 0;
};

enum class RegisterOutcome { kOk, kNameTaken, kEmailTaken, kBadEmail, kPasswordIsName, kInvalid };
enum class AdvertKind { kAudio, kVideo };
// kAlreadyCounted: the award id was counted before; nothing changes.
enum class AwardOutcome { kAwarded, kLimitReached, kAlreadyCounted };
enum class SubmitOutcome { kCorrect, kWrong, kAlreadySolved };
enum class ModerationOutcome { kDone, kNotAllowed, kNoMessage };
enum class DeviceOutcome { kOk, kRefused };

struct ChatRecord {
  int64_t id = 0;
  int64_t created_at = 0;
  int64_t player_id = 0;
  std::string name;
  std::string text;
};

struct DrawResult {
  int64_t period = 0;
  int64_t winner_id = 0;  // 0: no tickets in the period, no winner
  std::string winner_name;
  int64_t prize = 0;
  int64_t winner_tickets = 0;
  int64_t total_tickets = 0;
  // Published with the draw: the seed, its commitment and the ticket table's
  // digest (hex). Empty for draws made before draws had seeds.
  std::string seed;
  std::string commitment;
  std::string table_digest;
};

// The current period's commitment, published before its draw.
struct PeriodCommitment {
  int64_t period = 0;
  std::string commitment;
};

// What a sign-in on the game link (SET_NAME) was checked with and passed.
struct LinkChecks {
  std::string version;
  std::string device;
  bool operator==(const LinkChecks&) const = default;
};

struct LeaderRow {
  int64_t tickets = 0;
  std::string name;
};

// The store as the service and the program use it. Its rules are written once
// (store_rules.h) over the SQL of two engines; both keep every contract below,
// and the store tests run on both.
//
// Thread-safe. Every operation that touches the store returns a result: a
// statement that fails is an error (with the engine's message), kept apart from
// "no such row", which is an empty optional or an outcome such as kNoMessage.
// Password hashing (about 85 ms) runs outside any lock or transaction, so that it
// never stalls other requests. An operation on the current period runs the draw
// of a period that has ended first.
class Store {
 public:
  virtual ~Store() = default;

  // The schema version the store is at.
  virtual Result<int> SchemaVersion() = 0;
  // The store's clock (UTC), and the period that holds it (draw/period.h).
  virtual draw::UtcTimePoint Now() const = 0;
  virtual int64_t CurrentPeriod() const = 0;

  // Players and sign-in.
  //
  // A new account, after the checks of ValidateRegistration (registration.h); the
  // name is stored trimmed and is unique by its key (display_name.h), so that
  // "Moderator " or "MODERATOR" is the moderator's name too. `code` is another
  // player's referral code: an unknown one credits nobody, and a known one waits
  // for the new account's first earned ticket (AwardAdvert, SubmitPuzzle).
  virtual Result<RegisterOutcome> Register(std::string_view username, std::string_view password,
                                           std::string_view email, std::string_view code,
                                           bool admin = false) = 0;
  // E-mail addresses match without regard to ASCII case.
  virtual Result<std::optional<PlayerRow>> FindPlayerByEmail(std::string_view email) = 0;
  virtual Result<std::optional<PlayerRow>> FindPlayerById(int64_t id) = 0;
  // Whether the password matches the stored argon2id hash; false also for a
  // player who is gone.
  virtual Result<bool> CheckPassword(int64_t player_id, std::string_view password) = 0;
  // Removes a player with everything that is theirs (sessions, devices, counters
  // and tickets, puzzle submissions, chat messages, reports and blocks); nullopt
  // when there was no such player. The ids returned are those of the player's
  // messages among the newest `recent_messages` of the chat: the ones connected
  // players may be showing.
  virtual Result<std::optional<std::vector<int64_t>>> RemovePlayer(int64_t player_id,
                                                                   int recent_messages) = 0;
  // Password hashes verified so far (each costs ~85 ms at the interactive limits).
  virtual uint64_t password_checks() const = 0;

  // Sessions and devices.
  //
  // A new session: a random token with an expiry, kept only as a digest. Expired
  // sessions are swept here, and a player keeps a bounded number of them.
  // `receipts`: the client announced at its sign-in that it sends a signed
  // receipt with every advert award (adnet/advert_network.h).
  virtual Result<std::string> CreateSession(int64_t player_id, bool receipts = false) = 0;
  // The player of a live session, or nullopt for an unknown or expired token.
  virtual Result<std::optional<int64_t>> SessionPlayer(std::string_view token) = 0;
  virtual Result<bool> SessionBelongsTo(std::string_view token, int64_t player_id) = 0;
  // The game-server link names a session by its link token (wire/link_token.h),
  // never by the session itself, so what travels on the plain link cannot be
  // posted to the web service. Only the link token is accepted here; only the
  // session by the operations above.
  virtual Result<std::optional<int64_t>> LinkTokenPlayer(std::string_view link_token) = 0;
  virtual Result<bool> LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) = 0;
  // Whether the live session that `session` (or `link_token`) names was made by
  // a sign-in that announced receipts; false for a session that is not live.
  virtual Result<bool> SessionSendsReceipts(std::string_view session) = 0;
  virtual Result<bool> LinkSendsReceipts(std::string_view link_token) = 0;
  // The password check of an account deletion marks the session; the deletion
  // itself must follow within a few minutes (kDeleteConfirmWindowS).
  virtual Result<void> MarkDeleteConfirmed(std::string_view token) = 0;
  virtual Result<bool> DeleteConfirmed(std::string_view token, int64_t player_id) = 0;
  // The same check for the session that `link_token` names.
  virtual Result<bool> DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) = 0;
  // What the last sign-in on the link of the session that `link_token` names
  // passed (nullopt: it was refused), so that a RECONNECT_ME on a fresh link, of
  // any process, binds only a session that passed the same checks.
  virtual Result<void> NoteLinkChecks(std::string_view link_token, int64_t player_id,
                                      const std::optional<LinkChecks>& passed) = 0;
  // nullopt when that session's link never passed a sign-in, or it is not theirs
  // or not live.
  virtual Result<std::optional<LinkChecks>> LinkChecksOf(std::string_view link_token,
                                                         int64_t player_id) = 0;
  // A device belongs to the first player who uses it; another player is refused.
  // An empty or overlong id, or one past the player's device bound, is not bound.
  virtual Result<DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id) = 0;

  // The period's counters and puzzles. A ticket a referred account earns (an
  // advert counted, a puzzle solved) credits its referrer once the account has
  // a device of its own, within the referrer's bound of credits per period
  // (StoreOptions); past it the referral waits for a later earned ticket, and
  // every referral not credited is logged.
  //
  // Counters of the current period; zero for a player who is gone.
  virtual Result<Counters> GetCounters(int64_t player_id) = 0;
  // After the player's data went out with first_login 0, later loads say 1.
  virtual Result<void> MarkFirstLoginSeen(int64_t player_id) = 0;
  // Awards one advert ticket unless the period's maximum of that kind is reached.
  // `tickets` receives the authoritative count either way. A non-empty `award_id`
  // is counted once per player: a repeat changes nothing and answers as the
  // first report did (kAlreadyCounted when that one paid).
  virtual Result<AwardOutcome> AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                           int64_t& tickets, std::string_view award_id = {}) = 0;
  // The three puzzles of the current period, generated on first use (one set,
  // however many requests ask at once).
  virtual Result<std::array<sudoku::Puzzle, 3>> PeriodPuzzles() = 0;
  // A board for one of them, recorded (a bounded number per player, puzzle and
  // period; later boards are graded, not kept); a correct one pays a ticket once.
  virtual Result<SubmitOutcome> SubmitPuzzle(int64_t player_id, sudoku::Difficulty d,
                                             const sudoku::Grid& cells) = 0;
  // The submissions of the current period kept for that player and puzzle.
  virtual Result<int64_t> SubmissionCount(int64_t player_id, sudoku::Difficulty d) = 0;

  // Chat. Texts are stored as sent; replies encode them.
  //
  // nullopt: the player is banned or gone.
  virtual Result<std::optional<ChatRecord>> PostChat(int64_t player_id, std::string_view text) = 0;
  // Newest first, without deleted messages, banned authors and authors
  // `viewer_id` blocked.
  virtual Result<std::vector<ChatRecord>> RecentChat(int64_t viewer_id, int limit) = 0;
  virtual Result<ModerationOutcome> ReportChat(int64_t reporter_id, int64_t message_id) = 0;
  // Nobody blocks themselves (kNotAllowed). `author_id` receives the blocked
  // author when the block is kDone.
  virtual Result<ModerationOutcome> BlockAuthor(int64_t blocker_id, int64_t message_id,
                                                int64_t& author_id) = 0;
  // Lifts the block of the author of `message_id` (kDone also when there was
  // none); kNoMessage when the message is gone. `author_id` receives the
  // author when kDone.
  virtual Result<ModerationOutcome> UnblockAuthor(int64_t blocker_id, int64_t message_id,
                                                  int64_t& author_id) = 0;
  // Moderators only; kNoMessage for a message that is gone or deleted already.
  virtual Result<ModerationOutcome> DeleteChat(int64_t moderator_id, int64_t message_id) = 0;
  // Moderators only, never against themselves; the message goes too, and a
  // moderator is never banned.
  virtual Result<ModerationOutcome> BanAuthor(int64_t moderator_id, int64_t message_id) = 0;
  // True also for a message that does not exist.
  virtual Result<bool> IsMessageDeleted(int64_t message_id) = 0;
  // The players who blocked `author_id`.
  virtual Result<std::vector<int64_t>> BlockersOf(int64_t author_id) = 0;

  // Lists and draws.
  //
  // The current period's players with tickets, most first.
  virtual Result<std::vector<LeaderRow>> Leaderboard(int limit) = 0;
  // The newest draws first.
  virtual Result<std::vector<DrawResult>> Results(int limit) = 0;
  // Runs the draw of every period that has ended and not been drawn: the winner
  // follows from the period's seed and ticket table (draw/draw_proof.h), the
  // result, the seed and the table are recorded, the counters reset and
  // first_login set to 0 for every player. Returns the draws run; a draw that
  // fails is rolled back and tried again by the next call. Several processes on
  // one store draw each period once: the draw's row is claimed inside the draw's
  // transaction.
  virtual Result<int> RunDueDraws() = 0;
  // Records the outcome of a past draw as it stands (demo content, tests); a
  // period that already has a draw keeps it.
  virtual Result<void> RecordDraw(const DrawResult& draw) = 0;
  // The verifiable draw. The commitment of the current period (its seed is made
  // on first need and at the start of each period).
  virtual Result<PeriodCommitment> CurrentCommitment() = 0;
  // A drawn period's result with its seed, or nullopt when it was not drawn.
  virtual Result<std::optional<DrawResult>> FindDraw(int64_t period) = 0;
  // What is exported of a drawn period; nullopt when it was not drawn or was
  // drawn without a seed.
  virtual Result<std::optional<draw::DrawExport>> ExportDraw(int64_t period) = 0;
};

}  // namespace pd::devserver::store
