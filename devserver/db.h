// The back end's store: players, sessions, devices, referrals, per-period counters,
// puzzles, chat with moderation, draws and results, on one SQLite file in WAL mode.
// Thread-safe: one connection, every operation under one lock. Password hashing
// (about 85 ms) runs outside the lock so that it never stalls other requests.
// Every operation that touches the file returns a result: a statement that fails
// is an error (with SQLite's message), kept apart from "no such row", which is an
// empty optional or an outcome such as kNoMessage.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/draw_proof.h"
#include "devserver/period.h"
#include "devserver/sql.h"
#include "devserver/store_common.h"
#include "devserver/sudoku_generator.h"

namespace pd::devserver {

inline constexpr int kSchemaVersion = 6;

struct DbOptions {
  std::filesystem::path file;  // ":memory:" is allowed for tests that need no file
  UtcClock clock = SystemUtcClock();
  RandomBelow random = CryptoRandomBelow();  // referral codes, puzzles
  RandomBelow puzzle_random;                 // puzzles, when set (a repeatable demonstration)
  // The secret seed of each period, from which its draw follows (draw_proof.h).
  std::function<DrawSeed()> draw_seed = RandomDrawSeed;
  // Seals the seeds until their draw. The program reads it from a key file that
  // every process on one store shares; this default suits a store that lives no
  // longer than the object.
  SeedKey seed_key = RandomSeedKey();
  int session_days = 30;
  int max_sessions_per_player = 10;  // older ones end when a newer sign-in would pass this
  int max_devices_per_player = 16;   // further devices are used unbound
  int max_submissions_kept =
      100;  // per player, puzzle and period; later boards are graded, not kept
  // Tickets credited to a referrer once the referred account has signed in on a
  // device of its own (one no other account has used).
  int referral_tickets = 1;
  int64_t prize_money = 100;  // the prize of each draw
  // argon2id cost: the interactive limits in service; the minimum in tests that
  // create hundreds of accounts.
  bool minimum_password_cost = false;
};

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

struct LeaderRow {
  int64_t tickets = 0;
  std::string name;
};

// Checks of the registration form that need no database. The display name is
// judged by CleanDisplayName (display_name.h).
RegisterOutcome ValidateRegistration(std::string_view username, std::string_view password,
                                     std::string_view email);
bool IsPlausibleEmail(std::string_view email);

// The store as the service, the game server and the program use it. Two
// implementations: Database below (SQLite, one file: the default) and
// PgDatabase (PostgreSQL, pg_store.h: several processes on one database). Each
// operation's contract is stated at Database; both implementations keep it, and
// the store tests run on both.
class Store {
 public:
  virtual ~Store() = default;

  virtual Result<int> SchemaVersion() = 0;
  virtual UtcTimePoint Now() const = 0;
  virtual int64_t CurrentPeriod() const = 0;

  // Players and sign-in.
  virtual Result<RegisterOutcome> Register(std::string_view username, std::string_view password,
                                           std::string_view email, std::string_view code,
                                           bool admin = false) = 0;
  virtual Result<std::optional<PlayerRow>> FindPlayerByEmail(std::string_view email) = 0;
  virtual Result<std::optional<PlayerRow>> FindPlayerById(int64_t id) = 0;
  virtual Result<bool> CheckPassword(int64_t player_id, std::string_view password) = 0;
  virtual Result<std::optional<std::vector<int64_t>>> RemovePlayer(int64_t player_id,
                                                                   int recent_messages) = 0;
  virtual uint64_t password_checks() const = 0;

  // Sessions and devices.
  virtual Result<std::string> CreateSession(int64_t player_id) = 0;
  virtual Result<std::optional<int64_t>> SessionPlayer(std::string_view token) = 0;
  virtual Result<bool> SessionBelongsTo(std::string_view token, int64_t player_id) = 0;
  virtual Result<std::optional<int64_t>> LinkTokenPlayer(std::string_view link_token) = 0;
  virtual Result<bool> LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) = 0;
  virtual Result<void> MarkDeleteConfirmed(std::string_view token) = 0;
  virtual Result<bool> DeleteConfirmed(std::string_view token, int64_t player_id) = 0;
  virtual Result<bool> DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) = 0;
  virtual Result<DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id) = 0;

  // The period's counters and puzzles.
  virtual Result<Counters> GetCounters(int64_t player_id) = 0;
  virtual Result<void> MarkFirstLoginSeen(int64_t player_id) = 0;
  virtual Result<AwardOutcome> AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                           int64_t& tickets, std::string_view award_id = {}) = 0;
  virtual Result<std::array<Puzzle, 3>> PeriodPuzzles() = 0;
  virtual Result<SubmitOutcome> SubmitPuzzle(int64_t player_id, Difficulty d,
                                             const Grid& cells) = 0;
  virtual Result<int64_t> SubmissionCount(int64_t player_id, Difficulty d) = 0;

  // Chat.
  virtual Result<std::optional<ChatRecord>> PostChat(int64_t player_id, std::string_view text) = 0;
  virtual Result<std::vector<ChatRecord>> RecentChat(int64_t viewer_id, int limit) = 0;
  virtual Result<ModerationOutcome> ReportChat(int64_t reporter_id, int64_t message_id) = 0;
  virtual Result<ModerationOutcome> BlockAuthor(int64_t blocker_id, int64_t message_id) = 0;
  virtual Result<ModerationOutcome> DeleteChat(int64_t moderator_id, int64_t message_id) = 0;
  virtual Result<ModerationOutcome> BanAuthor(int64_t moderator_id, int64_t message_id) = 0;
  virtual Result<bool> IsMessageDeleted(int64_t message_id) = 0;
  virtual Result<std::vector<int64_t>> BlockersOf(int64_t author_id) = 0;

  // Lists and draws.
  virtual Result<std::vector<LeaderRow>> Leaderboard(int limit) = 0;
  virtual Result<std::vector<DrawResult>> Results(int limit) = 0;
  virtual Result<int> RunDueDraws() = 0;
  virtual Result<void> RecordDraw(const DrawResult& draw) = 0;
  virtual Result<PeriodCommitment> CurrentCommitment() = 0;
  virtual Result<std::optional<DrawResult>> FindDraw(int64_t period) = 0;
  virtual Result<std::optional<DrawExport>> ExportDraw(int64_t period) = 0;
};

// The SQLite store. Its operations implement Store's.
class Database final : public Store {
 public:
  // Fails when the file cannot be opened or migrated.
  static Result<std::unique_ptr<Database>> Open(DbOptions options);
  ~Database() override;

  Result<int> SchemaVersion() override;
  UtcTimePoint Now() const override { return options_.clock(); }
  int64_t CurrentPeriod() const override { return PeriodEnd(options_.clock()); }

  // Players and sign-in.
  Result<RegisterOutcome> Register(std::string_view username, std::string_view password,
                                   std::string_view email, std::string_view code,
                                   bool admin = false) override;
  Result<std::optional<PlayerRow>> FindPlayerByEmail(std::string_view email) override;
  Result<std::optional<PlayerRow>> FindPlayerById(int64_t id) override;
  // Whether the password matches the stored argon2id hash (slow, outside the
  // lock); false also for a player who is gone.
  Result<bool> CheckPassword(int64_t player_id, std::string_view password) override;
  // Removes a player with everything that is theirs (sessions, devices, counters
  // and tickets, puzzle submissions, chat messages, reports and blocks); nullopt
  // when there was no such player. The ids returned are those of the player's
  // messages among the newest `recent_messages` of the chat: the ones connected
  // players may be showing.
  Result<std::optional<std::vector<int64_t>>> RemovePlayer(int64_t player_id,
                                                           int recent_messages) override;
  // Password hashes verified so far (each costs ~85 ms at the interactive limits).
  uint64_t password_checks() const override { return hasher_.checks(); }

  // Sessions: random tokens with an expiry.
  Result<std::string> CreateSession(int64_t player_id) override;
  // The player of a live session, or nullopt for an unknown or expired token.
  Result<std::optional<int64_t>> SessionPlayer(std::string_view token) override;
  Result<bool> SessionBelongsTo(std::string_view token, int64_t player_id) override;
  // The game-server link names a session by its link token (wire/link_token.h), never
  // by the session itself, so what travels on the plain link cannot be posted to
  // the web service. Only the link token is accepted here; only the session by
  // the functions above.
  Result<std::optional<int64_t>> LinkTokenPlayer(std::string_view link_token) override;
  Result<bool> LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) override;
  // The password check of an account deletion marks the session; the deletion
  // itself must follow within a few minutes.
  Result<void> MarkDeleteConfirmed(std::string_view token) override;
  Result<bool> DeleteConfirmed(std::string_view token, int64_t player_id) override;
  // The same check for the session that `link_token` names.
  Result<bool> DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) override;

  // A device belongs to the first player who uses it; another player is refused.
  // An empty or overlong id, or one past the player's device bound, is not bound.
  // The first device bound to a referred account, when it is a real device id,
  // credits the referrer: an account made only to use someone's code on that
  // someone's device (or on none) credits nothing.
  Result<DeviceOutcome> BindDevice(std::string_view device_id, int64_t player_id) override;

  // Counters of the current period (a draw that is due runs first).
  Result<Counters> GetCounters(int64_t player_id) override;
  // After the player's data went out with first_login 0, later loads say 1.
  Result<void> MarkFirstLoginSeen(int64_t player_id) override;
  // Awards one advert ticket unless the period's maximum of that kind is reached.
  // `tickets` receives the authoritative count either way. A non-empty `award_id`
  // is counted once per player: a repeat changes nothing and answers as the
  // first report did (kAlreadyCounted when that one paid).
  Result<AwardOutcome> AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                   int64_t& tickets, std::string_view award_id = {}) override;

  // The three puzzles of the current period, generated on first use.
  Result<std::array<Puzzle, 3>> PeriodPuzzles() override;
  Result<SubmitOutcome> SubmitPuzzle(int64_t player_id, Difficulty d, const Grid& cells) override;
  // The submissions of the current period kept for that player and puzzle.
  Result<int64_t> SubmissionCount(int64_t player_id, Difficulty d) override;

  // Chat. Texts are stored as sent; replies encode them. nullopt: the player is
  // banned or gone.
  Result<std::optional<ChatRecord>> PostChat(int64_t player_id, std::string_view text) override;
  // Newest first, without deleted messages and without authors `viewer_id` blocked.
  Result<std::vector<ChatRecord>> RecentChat(int64_t viewer_id, int limit) override;
  Result<ModerationOutcome> ReportChat(int64_t reporter_id, int64_t message_id) override;
  Result<ModerationOutcome> BlockAuthor(int64_t blocker_id, int64_t message_id) override;
  Result<ModerationOutcome> DeleteChat(int64_t moderator_id, int64_t message_id) override;
  Result<ModerationOutcome> BanAuthor(int64_t moderator_id, int64_t message_id) override;
  // True also for a message that does not exist.
  Result<bool> IsMessageDeleted(int64_t message_id) override;
  // The players who blocked `author_id`.
  Result<std::vector<int64_t>> BlockersOf(int64_t author_id) override;

  // Lists.
  Result<std::vector<LeaderRow>> Leaderboard(int limit) override;
  Result<std::vector<DrawResult>> Results(int limit) override;

  // Runs the draw of every period that has ended and not been drawn: the winner
  // follows from the period's seed and ticket table (draw_proof.h), the result,
  // the seed and the table are recorded, the counters reset and first_login set
  // to 0 for every player. Returns the draws run; a draw that fails is rolled
  // back and tried again by the next call. Several processes on one store draw
  // each period once: the draw's row is claimed inside the draw's transaction.
  Result<int> RunDueDraws() override;
  // Records the outcome of a past draw as it stands (demo content, tests); a
  // period that already has a draw keeps it.
  Result<void> RecordDraw(const DrawResult& draw) override;

  // The verifiable draw. The commitment of the current period (its seed is made
  // on first need and at the start of each period).
  Result<PeriodCommitment> CurrentCommitment() override;
  // A drawn period's result with its seed, or nullopt when it was not drawn.
  Result<std::optional<DrawResult>> FindDraw(int64_t period) override;
  // What is exported of a drawn period; nullopt when it was not drawn or was
  // drawn without a seed.
  Result<std::optional<DrawExport>> ExportDraw(int64_t period) override;

 private:
  explicit Database(DbOptions options);
  Result<void> Migrate();
  // Version 3: every name's uniqueness key, then their index.
  Result<void> FillNameKeysLocked();
  // In the transaction that binds the referred account's first own device.
  Result<void> CreditReferrerLocked(int64_t referred_id, int64_t referrer);
  Result<int> RunDueDrawsLocked();
  // The period's seed, made and stored sealed when it has none yet.
  Result<DrawSeed> PeriodSeedLocked(int64_t period);
  Result<void> EnsureCountersLocked(int64_t player_id);
  Result<std::optional<PlayerRow>> ReadPlayerLocked(Statement& st);
  Result<std::optional<int64_t>> LivePlayerBy(std::string_view column, std::string_view token);
  Result<bool> DeleteConfirmedBy(std::string_view column, std::string_view token,
                                 int64_t player_id);

  DbOptions options_;
  std::mutex mutex_;
  std::mutex generate_mutex_;  // one generation of a period's puzzles at a time
  Connection conn_;
  PasswordHasher hasher_;
  int64_t seeded_period_ = 0;  // under mutex_: the current period whose seed exists
};

}  // namespace pd::devserver
