// The back end's store as the service, the game server and the program use it:
// players, sessions, devices, referrals, per-period counters, puzzles, chat with
// moderation, draws and results. Two engines: SQLite (sqlite/sqlite_store.h, one
// file: the default) and PostgreSQL (postgresql/pg_store.h, several processes on
// one database); both keep these contracts, and the store tests run on both.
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

struct LeaderRow {
  int64_t tickets = 0;
  std::string name;
};

// The store as the service, the game server and the program use it. Two
// implementations: Database below (SQLite, one file: the default) and
// PgDatabase (PostgreSQL, pg_store.h: several processes on one database). Each
// operation's contract is stated at Database; both implementations keep it, and
// the store tests run on both.
class Store {
 public:
  virtual ~Store() = default;

  virtual Result<int> SchemaVersion() = 0;
  virtual draw::UtcTimePoint Now() const = 0;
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
  virtual Result<std::array<sudoku::Puzzle, 3>> PeriodPuzzles() = 0;
  virtual Result<SubmitOutcome> SubmitPuzzle(int64_t player_id, sudoku::Difficulty d,
                                             const sudoku::Grid& cells) = 0;
  virtual Result<int64_t> SubmissionCount(int64_t player_id, sudoku::Difficulty d) = 0;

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
  virtual Result<std::optional<draw::DrawExport>> ExportDraw(int64_t period) = 0;
};

}  // namespace pd::devserver::store
