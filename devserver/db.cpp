/*
 * Keeps the state of the game server in one SQLite file: accounts, sessions, devices, counters,
 * puzzles, chat and prize draws. Open prepares the connection and migrates the schema before it
 * hands out a Database; after that the methods share the connection under mutex_, and those whose
 * names end in Locked rely on the caller holding it. Tickets gathered through adverts, puzzles and
 * referrals land in the counters table. RunDueDrawsLocked turns the counters of an ended period
 * into a draw and resets them, so methods that depend on the current counters call it first. Slow
 * work, password hashing and puzzle generation, is done with mutex_ released.
 */
#include "devserver/db.h"
#include "wire/link_token.h"

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "devserver/display_name.h"
#include "devserver/store_common.h"

namespace pd::devserver {
namespace {

// Each entry moves the schema one version up; the index is the version reached.
const char* const kMigrations[] = {
    nullptr,
    R"sql(
CREATE TABLE players(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  ref_code INTEGER NOT NULL UNIQUE,
  referrer_id INTEGER REFERENCES players(id) ON DELETE SET NULL,
  referrals INTEGER NOT NULL DEFAULT 0,
  referral_tickets INTEGER NOT NULL DEFAULT 0,
  admin INTEGER NOT NULL DEFAULT 0,
  banned INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE sessions(
  token_hash TEXT PRIMARY KEY,
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  delete_confirmed_at INTEGER);
CREATE INDEX sessions_player ON sessions(player_id);
CREATE TABLE devices(
  device_id TEXT PRIMARY KEY,
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  bound_at INTEGER NOT NULL);
CREATE TABLE counters(
  player_id INTEGER PRIMARY KEY REFERENCES players(id) ON DELETE CASCADE,
  period INTEGER NOT NULL,
  tickets INTEGER NOT NULL DEFAULT 0,
  audio INTEGER NOT NULL DEFAULT 0,
  video INTEGER NOT NULL DEFAULT 0,
  first_login INTEGER NOT NULL DEFAULT 0,
  easy INTEGER NOT NULL DEFAULT 0,
  medium INTEGER NOT NULL DEFAULT 0,
  hard INTEGER NOT NULL DEFAULT 0);
CREATE INDEX counters_period ON counters(period);
CREATE TABLE puzzles(
  period INTEGER NOT NULL,
  difficulty TEXT NOT NULL,
  givens TEXT NOT NULL,
  solution TEXT NOT NULL,
  PRIMARY KEY(period, difficulty));
CREATE TABLE puzzle_submissions(
  id INTEGER PRIMARY KEY,
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  period INTEGER NOT NULL,
  difficulty TEXT NOT NULL,
  correct INTEGER NOT NULL,
  submitted_at INTEGER NOT NULL);
CREATE TABLE chat_messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  text TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  deleted_by INTEGER);
CREATE TABLE chat_reports(
  message_id INTEGER NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
  reporter_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(message_id, reporter_id));
CREATE TABLE chat_blocks(
  blocker_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  blocked_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(blocker_id, blocked_id));
CREATE TABLE draws(
  period INTEGER PRIMARY KEY,
  drawn_at INTEGER NOT NULL,
  winner_id INTEGER REFERENCES players(id) ON DELETE SET NULL,
  winner_name TEXT NOT NULL,
  prize INTEGER NOT NULL,
  winner_tickets INTEGER NOT NULL,
  total_tickets INTEGER NOT NULL);
)sql",
    // The count that bounds the submissions kept per player and puzzle.
    "CREATE INDEX puzzle_submissions_player ON puzzle_submissions(player_id, period, difficulty);",
    // Names unique by a key that folds case and drops invisible characters
    // (filled in and indexed by FillNameKeysLocked); a referral waits for the
    // referred account's own device. Referrals of older builds were credited at
    // registration: they are not pending.
    R"sql(
ALTER TABLE players ADD COLUMN name_key TEXT;
ALTER TABLE players ADD COLUMN referral_pending INTEGER NOT NULL DEFAULT 0;
)sql",
    // Advert awards by the id the client gave them, so that a report repeated
    // after a lost answer is counted once; `credited` is what the first report got.
    R"sql(
CREATE TABLE advert_awards(
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  award_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  credited INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(player_id, award_id));
)sql",
    // The digest of each session's link token. Sessions made before have none:
    // they still work on the web service, and the next sign-in makes a new one.
    "ALTER TABLE sessions ADD COLUMN link_hash TEXT;"
    "CREATE UNIQUE INDEX sessions_link ON sessions(link_hash);",
    // The verifiable draw: each period's seed, sealed until its draw, with its
    // commitment; each draw's published seed, commitment and table digest, and
    // its ticket table. The table keeps bare ids, not references, so that a
    // deleted account does not change a past draw's table.
    R"sql(
CREATE TABLE draw_seeds(
  period INTEGER PRIMARY KEY,
  commitment TEXT NOT NULL,
  sealed_seed TEXT NOT NULL,
  created_at INTEGER NOT NULL);
ALTER TABLE draws ADD COLUMN seed TEXT;
ALTER TABLE draws ADD COLUMN commitment TEXT;
ALTER TABLE draws ADD COLUMN table_digest TEXT;
CREATE TABLE draw_entries(
  period INTEGER NOT NULL,
  player_id INTEGER NOT NULL,
  tickets INTEGER NOT NULL,
  PRIMARY KEY(period, player_id));
)sql",
};
// The leading nullptr is not a migration, hence the minus one: seven entries give version 6. The
// assertion stops the build when an entry is added without raising kSchemaVersion, or the other
// way round.
constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0])) - 1;
static_assert(kMigrationCount == kSchemaVersion);

// Tokens longer than this are nobody's: refused before they are hashed.
constexpr size_t kMaxTokenBytes = 128;

// The flag test in the WHERE clause and the ticket credit are one statement, so a puzzle pays once
// per period. A second solve finds the flag at 1 and changes no row, which SubmitPuzzle reads as
// already solved.
const char* SolveStatement(Difficulty d) {
  switch (d) {
    case Difficulty::kEasy:
      return "UPDATE counters SET easy = 1, tickets = tickets + 1 WHERE player_id = ? AND easy = 0";
    case Difficulty::kMedium:
      return "UPDATE counters SET medium = 1, tickets = tickets + 1 WHERE player_id = ? AND medium "
             "= 0";
    case Difficulty::kHard:
      return "UPDATE counters SET hard = 1, tickets = tickets + 1 WHERE player_id = ? AND hard = 0";
  }
  // Reached only when d holds none of the three values above.
  return "";
}

}  // namespace

bool IsPlausibleEmail(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
    return false;
  std::string_view domain = email.substr(at + 1);
  size_t dot = domain.find('.');
  // An empty domain has no dot and is refused by the first test, so back() is never called on an
  // empty view.
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
  for (char c : email) {
    // On platforms where char is signed, a byte of 0x80 or more would be negative and fall under
    // the control character test. As unsigned it passes, so non-ASCII addresses are accepted.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '|' || c == ';' || c == '#' || c == '"' || c == '<' ||
        c == '>')
      return false;
  }
  return true;
}

// Needs no database, so a form can be checked before any lock or hash. The order decides which
// outcome is reported when several things are wrong: name and password shape first, then the
// email, then a password equal to the name.
RegisterOutcome ValidateRegistration(std::string_view username, std::string_view password,
                                     std::string_view email) {
  auto name = CleanDisplayName(username);
  if (!name || password.empty() || password.size() > 128) return RegisterOutcome::kInvalid;
  // The client trims spaces from the password at sign-in: such a password could
  // never be used.
  if (password.front() == ' ' || password.back() == ' ') return RegisterOutcome::kInvalid;
  if (!IsPlausibleEmail(email)) return RegisterOutcome::kBadEmail;
  // Compared with the name as typed and as cleaned, since the two can differ and either would be
  // an obvious password.
  if (password == username || password == name->shown) return RegisterOutcome::kPasswordIsName;
  return RegisterOutcome::kOk;
}

// The hasher reads options_, not the parameter, which has been moved from by then. Members are
// initialised in the order of their declaration, so options_ has to stay declared before hasher_.
Database::Database(DbOptions options)
    : options_(std::move(options)), hasher_(options_.minimum_password_cost) {}
Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::Open(DbOptions options) {
  // sodium_init returns 1 when the library was already initialised, so only a negative value is a
  // failure and Open can run more than once in a process.
  if (sodium_init() < 0) return Fail("db: libsodium failed to initialise");
  std::unique_ptr<Database> db(new Database(std::move(options)));
  PD_TRY(db->conn_.Open(db->options_.file.string()));
  // With a write-ahead log, readers in other processes are not blocked while one process writes.
  PD_TRY(db->conn_.ExecFixed("PRAGMA journal_mode=WAL"));
  PD_TRY(db->conn_.ExecFixed("PRAGMA foreign_keys=ON"));
  // Under the write-ahead log NORMAL syncs less often than FULL: a power cut can lose the latest
  // commits but does not corrupt the file.
  PD_TRY(db->conn_.ExecFixed("PRAGMA synchronous=NORMAL"));
  PD_TRY(db->Migrate());
  return db;
}

// Brings the file to kSchemaVersion one step at a time. A new file has no version row, counts as 0
// and runs every step; a file at version 4 runs steps 5 and 6. If a step fails, the versions
// reached before it stay, and the next Open continues from there.
Result<void> Database::Migrate() {
  std::lock_guard lock(mutex_);
  PD_TRY(conn_.ExecFixed("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)"));
  int version = 0;
  {
    Statement st(conn_.handle(), "SELECT version FROM schema_version");
    PD_TRY_ASSIGN(bool row, st.Step());
    if (row) version = static_cast<int>(st.Int(0));
  }
  // A file written by a newer build is refused rather than used, as its tables may have rules this
  // build does not keep.
  if (version > kSchemaVersion) {
    return Fail("db: file has schema " + std::to_string(version) + " but this build knows " +
                std::to_string(kSchemaVersion) + " at most");
  }
  for (int v = version + 1; v <= kSchemaVersion; ++v) {
    // The schema change and the new version number commit together. Otherwise a crash between them
    // would repeat the step at the next start, and its CREATE TABLE or ADD COLUMN would fail on
    // what already exists.
    Transaction tx(conn_);
    PD_TRY(tx.begun());
    PD_TRY(conn_.ExecFixed(kMigrations[v]));
    // Step 3 needs code as well as SQL, because the keys come from DisplayNameKey. It runs in the
    // same transaction, so no file is left with the column added but its keys missing.
    if (v == 3) PD_TRY(FillNameKeysLocked());
    // Delete and insert leave exactly one row whether the table held a version before or, in a new
    // file, none.
    Statement clear(conn_.handle(), "DELETE FROM schema_version");
    Statement set(conn_.handle(), "INSERT INTO schema_version(version) VALUES(?)");
    set.Bind(1, static_cast<int64_t>(v));
    PD_TRY(clear.Run());
    PD_TRY(set.Run());
    PD_TRY(tx.Commit());
    spdlog::info("db: schema migrated to version {}", v);
  }
  return Ok();
}

// Gives the existing players their name keys and then makes the keys unique. The index has to come
// last: it can only be built once duplicates have been set to NULL, which SQLite lets a unique
// index hold any number of times. It expects to run inside Migrate's transaction and lock.
Result<void> Database::FillNameKeysLocked() {
  std::vector<std::pair<int64_t, std::string>> names;
  {
    // The order by id decides who keeps a contested key. If players 3 and 8 have names with the
    // same key, 3 is seen first and gets it, and 8 gets NULL. The rows are collected first so that
    // the updates below do not change a table that is still being read.
    Statement st(conn_.handle(), "SELECT id, display_name FROM players ORDER BY id");
    for (;;) {
      PD_TRY_ASSIGN(bool row, st.Step());
      if (!row) break;
      names.emplace_back(st.Int(0), st.Text(1));
    }
  }
  std::unordered_set<std::string> seen;
  for (const auto& [id, name] : names) {
    std::string key = DisplayNameKey(name);
    Statement up(conn_.handle(), "UPDATE players SET name_key = ? WHERE id = ?");
    if (!seen.insert(key).second) {
      // Two names of an older build that only differ in case or invisible
      // characters: the older keeps the key, the newer keeps its name unkeyed.
      spdlog::warn(
          "db: the name of player {} looks like an older player's; it keeps no uniqueness key", id);
      up.BindNull(1);
    } else {
      up.Bind(1, key);
    }
    up.Bind(2, id);
    PD_TRY(up.Run());
  }
  return conn_.ExecFixed("CREATE UNIQUE INDEX players_name_key ON players(name_key)");
}

Result<int> Database::SchemaVersion() {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT version FROM schema_version");
  PD_TRY_ASSIGN(bool row, st.Step());
  return row ? static_cast<int>(st.Int(0)) : 0;
}

// Steps a bound statement once and returns its player, or an empty optional when there is no row.
// The columns are read by position, so the statement has to select PD_PLAYER_COLUMNS and nothing
// before it.
Result<std::optional<PlayerRow>> Database::ReadPlayerLocked(Statement& st) {
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<PlayerRow>();
  PlayerRow p;
  p.id = st.Int(0);
  p.email = st.Text(1);
  p.display_name = st.Text(2);
  p.ref_code = st.Int(3);
  p.referrals = st.Int(4);
  p.referral_tickets = st.Int(5);
  p.admin = st.Int(6) != 0;
  p.banned = st.Int(7) != 0;
  return std::optional<PlayerRow>(std::move(p));
}

// A literal, so that it joins the neighbouring SQL text when compiled. COALESCE turns the NULLs
// into plain values: winner_id 0 means no winner or a deleted account, and an empty seed means a
// draw stored without one. The order has to match ReadDraw.
#define PD_DRAW_COLUMNS                                                                 \
  "period, COALESCE(winner_id, 0), winner_name, prize, winner_tickets, total_tickets, " \
  "COALESCE(seed, ''), "                                                                \
  "COALESCE(commitment, ''), COALESCE(table_digest, '')"

namespace {
// Fills the aggregate by position, so the fields of DrawResult, the indexes here and
// PD_DRAW_COLUMNS have to change together.
DrawResult ReadDraw(const Statement& st) {
  return DrawResult{st.Int(0), st.Int(1),  st.Text(2), st.Int(3), st.Int(4),
                    st.Int(5), st.Text(6), st.Text(7), st.Text(8)};
}
}  // namespace

// Columns 0 to 7 as ReadPlayerLocked reads them; a new column belongs at the end, with a matching
// line there.
#define PD_PLAYER_COLUMNS \
  "id, email, display_name, ref_code, referrals, referral_tickets, admin, banned"

// Checks the form, looks for a taken name or email, hashes the password with the lock released,
// then inserts in a transaction. The first look-up spares the cost of a hash when the answer is
// already no; the unique indexes have the final word. A referral code only marks the new row as
// pending here, and BindDevice pays the credit later.
Result<RegisterOutcome> Database::Register(std::string_view username, std::string_view password,
                                           std::string_view email, std::string_view code,
                                           bool admin) {
  RegisterOutcome check = ValidateRegistration(username, password, email);
  if (check != RegisterOutcome::kOk) return check;
  // Stored trimmed; unique by its key, so that "Moderator " or "MODERATOR" is
  // the moderator's name too.
  const DisplayName name = CleanDisplayName(username).value();
  {
    std::lock_guard lock(mutex_);
    // The second condition covers players whose key is NULL since the migration: their name can
    // still be matched by display_name, which ignores ASCII case.
    Statement taken(conn_.handle(), "SELECT 1 FROM players WHERE name_key = ? OR display_name = ?");
    taken.Bind(1, name.key).Bind(2, name.shown);
    PD_TRY_ASSIGN(bool name_taken, taken.Step());
    if (name_taken) return RegisterOutcome::kNameTaken;
    Statement mail(conn_.handle(), "SELECT 1 FROM players WHERE email = ?");
    mail.Bind(1, email);
    PD_TRY_ASSIGN(bool email_taken, mail.Step());
    if (email_taken) return RegisterOutcome::kEmailTaken;
  }
  // Password hashing is slow by design, so it runs between the two locked parts and other requests
  // are not held up.
  PD_TRY_ASSIGN(const std::string hash, hasher_.Hash(password));
  std::lock_guard lock(mutex_);
  Transaction tx(conn_);
  PD_TRY(tx.begun());
  int64_t referrer = 0;
  if (!code.empty()) {
    // An unknown code is no reason to refuse the account: it just credits nobody.
    Statement ref(conn_.handle(), "SELECT id FROM players WHERE CAST(ref_code AS TEXT) = ?");
    ref.Bind(1, code);
    PD_TRY_ASSIGN(bool found, ref.Step());
    if (found) referrer = ref.Int(0);
  }
  int64_t ref_code = 0;
  for (int attempt = 0; attempt < 50 && ref_code == 0; ++attempt) {
    // The codes have six digits as long as random returns 0 to 899999: 100000 + 0 is the lowest
    // and 100000 + 899999 = 999999 the highest. Zero is never a candidate then, so it can mean
    // "none found yet" in the loop.
    int64_t candidate = 100000 + options_.random(900000);
    Statement used(conn_.handle(), "SELECT 1 FROM players WHERE ref_code = ?");
    used.Bind(1, candidate);
    PD_TRY_ASSIGN(bool taken, used.Step());
    if (!taken) ref_code = candidate;
  }
  if (ref_code == 0) return Fail("db: no free referral code in 50 draws");
  Statement ins(
      conn_.handle(),
      "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, referrer_id, "
      "referral_pending, admin, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.Bind(1, email)
      .Bind(2, name.shown)
      .Bind(3, name.key)
      .Bind(4, std::string_view(hash))
      .Bind(5, ref_code);
  // Row ids start at 1, so 0 stands for no referrer. It is stored as NULL because the foreign key
  // would reject a player 0.
  if (referrer)
    ins.Bind(6, referrer);
  else
    ins.BindNull(6);
  ins.Bind(7, int64_t{referrer ? 1 : 0})
      .Bind(8, static_cast<int64_t>(admin ? 1 : 0))
      .Bind(9, EpochSeconds(Now()));
  // A unique violation is an ordinary outcome, not an error, so the name is looked up again to
  // tell which value was taken. The referral code was checked free inside this transaction, which
  // leaves the email when the name is not the cause.
  if (auto inserted = ins.Run(); !inserted) {
    // Two registrations raced between the check and the insert.
    if (ins.error_code() != SQLITE_CONSTRAINT_UNIQUE) return std::move(inserted).error();
    Statement again(conn_.handle(), "SELECT 1 FROM players WHERE name_key = ? OR display_name = ?");
    again.Bind(1, name.key).Bind(2, name.shown);
    PD_TRY_ASSIGN(bool name_taken, again.Step());
    return name_taken ? RegisterOutcome::kNameTaken : RegisterOutcome::kEmailTaken;
  }
  PD_TRY(tx.Commit());
  return RegisterOutcome::kOk;
}

Result<std::optional<PlayerRow>> Database::FindPlayerByEmail(std::string_view email) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT " PD_PLAYER_COLUMNS " FROM players WHERE email = ?");
  st.Bind(1, email);
  return ReadPlayerLocked(st);
}

Result<std::optional<PlayerRow>> Database::FindPlayerById(int64_t id) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT " PD_PLAYER_COLUMNS " FROM players WHERE id = ?");
  st.Bind(1, id);
  return ReadPlayerLocked(st);
}

// An unknown player gives false, the same as a wrong password. The hash is copied out under the
// lock and verified after its release, because verifying costs as much time as hashing.
Result<bool> Database::CheckPassword(int64_t player_id, std::string_view password) {
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    Statement st(conn_.handle(), "SELECT password_hash FROM players WHERE id = ?");
    st.Bind(1, player_id);
    PD_TRY_ASSIGN(bool row, st.Step());
    if (!row) return false;
    hash = st.Text(0);
  }
  return hasher_.Verify(hash, password);
}

// Deletes the account and returns the ids of its visible messages among the newest recent_messages
// of the whole chat, or an empty optional when there was no such player. An empty list therefore
// means that the player existed but had nothing on show.
Result<std::optional<std::vector<int64_t>>> Database::RemovePlayer(int64_t player_id,
                                                                   int recent_messages) {
  std::lock_guard lock(mutex_);
  // Has to run before the delete, whose cascade removes the messages. The inner query limits the
  // whole chat, not this player's part: with 50 and ids 1 to 120 present, only 71 to 120 are
  // considered.
  Statement shown(
      conn_.handle(),
      "SELECT id FROM (SELECT id, player_id, deleted FROM chat_messages ORDER BY id DESC LIMIT ?) "
      "WHERE player_id = ? AND deleted = 0");
  shown.Bind(1, static_cast<int64_t>(recent_messages)).Bind(2, player_id);
  std::vector<int64_t> ids;
  PD_TRY(shown.ForEachRow([&] { ids.push_back(shown.Int(0)); }));
  // The rest goes with the row: every table that names a player deletes on cascade.
  Statement st(conn_.handle(), "DELETE FROM players WHERE id = ?");
  st.Bind(1, player_id);
  PD_TRY(st.Run());
  if (conn_.Changes() == 0) return std::optional<std::vector<int64_t>>();
  return std::optional<std::vector<int64_t>>(std::move(ids));
}

// Returns the token itself, which exists in plain form only here and with the caller: the table
// stores its digest and the digest of the link token derived from it. Later look-ups hash what
// they are given and compare digests.
Result<std::string> Database::CreateSession(int64_t player_id) {
  std::string token = NewSessionToken();
  std::lock_guard lock(mutex_);
  int64_t now = EpochSeconds(Now());
  // Expired sessions are swept here rather than by a timer.
  Statement sweep(conn_.handle(), "DELETE FROM sessions WHERE expires_at <= ?");
  sweep.Bind(1, now);
  PD_TRY(sweep.Run());
  Statement st(conn_.handle(),
               "INSERT INTO sessions(token_hash, player_id, created_at, expires_at, link_hash) "
               "VALUES(?, ?, ?, ?, ?)");
  st.Bind(1, TokenDigest(token))
      .Bind(2, player_id)
      .Bind(3, now)
      .Bind(4, now + int64_t{options_.session_days} * kSecondsPerDay)
      .Bind(5, TokenDigest(wire::LinkToken(token)));
  PD_TRY(st.Run());
  // Every sign-in makes a session: without a bound per player, repeated sign-ins
  // would grow the table for the whole session lifetime.
  Statement trim(conn_.handle(),
                 "DELETE FROM sessions WHERE player_id = ? AND rowid NOT IN "
                 "(SELECT rowid FROM sessions WHERE player_id = ? ORDER BY rowid DESC LIMIT ?)");
  trim.Bind(1, player_id)
      .Bind(2, player_id)
      .Bind(3, static_cast<int64_t>(options_.max_sessions_per_player));
  PD_TRY(trim.Run());
  return token;
}

Result<std::optional<int64_t>> Database::SessionPlayer(std::string_view token) {
  return LivePlayerBy("token_hash", token);
}

// Shared look-up for both kinds of token. An empty, overlong, unknown or expired token gives an
// empty optional, and an error is left for a failing database. A session is over in the second
// expires_at names, which agrees with the sweep in CreateSession.
Result<std::optional<int64_t>> Database::LivePlayerBy(std::string_view column,
                                                      std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return std::optional<int64_t>();
  // `column` is one of two fixed names (the session's digest or its link token's),
  // never outside input.
  const std::string sql =
      "SELECT player_id FROM sessions WHERE " + std::string(column) + " = ? AND expires_at > ?";
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), sql);
  st.Bind(1, TokenDigest(token)).Bind(2, EpochSeconds(Now()));
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<int64_t>();
  return std::optional<int64_t>(st.Int(0));
}

Result<bool> Database::SessionBelongsTo(std::string_view token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, SessionPlayer(token));
  // The last test keeps an id of 0 or below, as a caller might use for "nobody", from matching.
  return owner && *owner == player_id && player_id > 0;
}

Result<std::optional<int64_t>> Database::LinkTokenPlayer(std::string_view link_token) {
  return LivePlayerBy("link_hash", link_token);
}

Result<bool> Database::LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, LinkTokenPlayer(link_token));
  return owner && *owner == player_id && player_id > 0;
}

// Stamps the session that this token belongs to, not the player, so a confirmation made in one
// session does not count for another. An unknown token changes no row and still succeeds;
// DeleteConfirmedBy is what decides later.
Result<void> Database::MarkDeleteConfirmed(std::string_view token) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "UPDATE sessions SET delete_confirmed_at = ? WHERE token_hash = ?");
  st.Bind(1, EpochSeconds(Now())).Bind(2, TokenDigest(token));
  return st.Run();
}

Result<bool> Database::DeleteConfirmed(std::string_view token, int64_t player_id) {
  return DeleteConfirmedBy("token_hash", token, player_id);
}

Result<bool> Database::DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) {
  return DeleteConfirmedBy("link_hash", link_token, player_id);
}

// True only when one session has the token, belongs to the player, has not expired and was
// confirmed recently enough. DeleteConfirmed and DeleteConfirmedOnLink reach the same row through
// its two digests, so a confirmation made with the session token also holds for its link token.
Result<bool> Database::DeleteConfirmedBy(std::string_view column, std::string_view token,
                                         int64_t player_id) {
  // `column` is one of two fixed names, as in LivePlayerBy.
  const std::string sql = "SELECT 1 FROM sessions WHERE " + std::string(column) +
                          " = ? AND player_id = ? AND expires_at > ? AND "
                          "delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= ?";
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), sql);
  int64_t now = EpochSeconds(Now());
  // The window includes its last second. If it were 600 seconds, a confirmation at 1000 would hold
  // at 1600, where the bound is 1000, and fail at 1601.
  st.Bind(1, TokenDigest(token))
      .Bind(2, player_id)
      .Bind(3, now)
      .Bind(4, now - kDeleteConfirmWindowS);
  return st.Step();
}

// Ties a device to the first player who brings it and refuses it to any other. The result answers
// whether the player may go on, not whether a row was written: an empty or overlong id, or one
// beyond the player's limit, gives kOk without a binding.
Result<DeviceOutcome> Database::BindDevice(std::string_view device_id, int64_t player_id) {
  // An empty id is what a client sends when it could not read one: nothing to bind.
  if (device_id.empty()) return DeviceOutcome::kOk;
  if (device_id.size() > kMaxDeviceIdBytes) {
    spdlog::warn("db: a device id of {} bytes from player {} is not bound", device_id.size(),
                 player_id);
    return DeviceOutcome::kOk;
  }
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT player_id FROM devices WHERE device_id = ?");
  st.Bind(1, device_id);
  PD_TRY_ASSIGN(bool bound, st.Step());
  if (bound) return st.Int(0) == player_id ? DeviceOutcome::kOk : DeviceOutcome::kRefused;
  // One player sending ever new ids must not grow the table without end.
  Statement count(conn_.handle(), "SELECT COUNT(*) FROM devices WHERE player_id = ?");
  count.Bind(1, player_id);
  PD_TRY_ASSIGN(bool counted, count.Step());
  if (counted && count.Int(0) >= options_.max_devices_per_player) {
    spdlog::warn("db: player {} already has {} devices; a further one is not bound", player_id,
                 count.Int(0));
    return DeviceOutcome::kOk;
  }
  // A device no account had used is the account's own; a failure text in place
  // of an id is no device. Its first one credits a referral that waits for it.
  Statement pending(conn_.handle(),
                    "SELECT referrer_id FROM players WHERE id = ? AND referral_pending = 1");
  pending.Bind(1, player_id);
  PD_TRY_ASSIGN(bool waiting, pending.Step());
  // Three cases share this number: -1 means no referral to settle with this device, 0 means one is
  // pending but the referrer's account is gone, and a positive value is the referrer to credit.
  // The 0 comes from the NULL that ON DELETE SET NULL leaves, which reads as 0.
  const int64_t referrer = waiting && IsDeviceDigest(device_id) ? pending.Int(0) : -1;
  Statement ins(conn_.handle(),
                "INSERT OR IGNORE INTO devices(device_id, player_id, bound_at) VALUES(?, ?, ?)");
  ins.Bind(1, device_id).Bind(2, player_id).Bind(3, EpochSeconds(Now()));
  if (referrer < 0) {
    PD_TRY(ins.Run());
    return DeviceOutcome::kOk;
  }
  // Has to come before the transaction below, since it opens transactions of its own and SQLite
  // does not nest them.
  PD_TRY(RunDueDrawsLocked());  // the credit belongs to the current period
  // The binding and the credit together, so that a failure loses neither.
  Transaction tx(conn_);
  PD_TRY(tx.begun());
  PD_TRY(ins.Run());
  // The insert may have been ignored because another process bound the device after the look-up
  // above. Then it is not a new device of this player, and the referral goes on waiting.
  if (conn_.Changes() > 0) PD_TRY(CreditReferrerLocked(player_id, referrer));
  PD_TRY(tx.Commit());
  return DeviceOutcome::kOk;
}

// Settles a waiting referral; runs inside BindDevice's transaction. Clearing the flag is what
// limits a referral to one credit, and it is cleared even when nobody is left to credit.
Result<void> Database::CreditReferrerLocked(int64_t referred_id, int64_t referrer) {
  Statement done(conn_.handle(), "UPDATE players SET referral_pending = 0 WHERE id = ?");
  done.Bind(1, referred_id);
  PD_TRY(done.Run());
  if (referrer == 0) return Ok();  // NULL: the referrer's account is gone
  // The update of counters below would change nothing for a referrer without a row, and the
  // tickets would be lost.
  PD_TRY(EnsureCountersLocked(referrer));
  // The players row keeps the running total, which draws do not touch, while the counters row
  // holds the tickets that take part in the current period's draw.
  Statement credit(conn_.handle(),
                   "UPDATE players SET referrals = referrals + 1, referral_tickets = "
                   "referral_tickets + ? WHERE id = ?");
  credit.Bind(1, static_cast<int64_t>(options_.referral_tickets)).Bind(2, referrer);
  Statement tickets(conn_.handle(),
                    "UPDATE counters SET tickets = tickets + ? WHERE player_id = ?");
  tickets.Bind(1, static_cast<int64_t>(options_.referral_tickets)).Bind(2, referrer);
  PD_TRY(credit.Run());
  PD_TRY(tickets.Run());
  spdlog::info("db: player {} signed in on a device of its own; its referrer {} credited",
               referred_id, referrer);
  return Ok();
}

// Adds a zeroed row for the current period when the player has none. An existing row is left
// alone, its period included, so callers run RunDueDrawsLocked first to move old rows forward.
Result<void> Database::EnsureCountersLocked(int64_t player_id) {
  Statement st(conn_.handle(), "INSERT OR IGNORE INTO counters(player_id, period) VALUES(?, ?)");
  st.Bind(1, player_id).Bind(2, CurrentPeriod());
  return st.Run();
}

// A read that may write: it can hold a draw that has come due and create the player's row, so the
// numbers returned belong to the current period.
Result<Counters> Database::GetCounters(int64_t player_id) {
  std::lock_guard lock(mutex_);
  PD_TRY(RunDueDrawsLocked());
  PD_TRY(EnsureCountersLocked(player_id));
  Statement st(conn_.handle(),
               "SELECT tickets, audio, video, first_login, easy, medium, hard FROM counters WHERE "
               "player_id = ?");
  st.Bind(1, player_id);
  Counters c;
  PD_TRY_ASSIGN(bool row, st.Step());
  // No row: the player is gone (the insert above had nothing to refer to); the
  // counters of nobody are zero.
  if (row) {
    c.tickets = st.Int(0);
    c.audio = st.Int(1);
    c.video = st.Int(2);
    c.first_login = st.Int(3);
    c.easy = st.Int(4);
    c.medium = st.Int(5);
    c.hard = st.Int(6);
  }
  return c;
}

// Only changes an existing counters row. The flag goes back to 0 for every player when a draw is
// made.
Result<void> Database::MarkFirstLoginSeen(int64_t player_id) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "UPDATE counters SET first_login = 1 WHERE player_id = ?");
  st.Bind(1, player_id);
  return st.Run();
}

// Counts one advert and its ticket, up to maximum per kind and period, and sets tickets to the
// player's count afterwards. With an award_id the first answer is remembered and a repeat gets it
// again without counting; with an empty one each call counts as a new advert.
Result<AwardOutcome> Database::AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                           int64_t& tickets, std::string_view award_id) {
  std::lock_guard lock(mutex_);
  // Both calls come before the transaction: the draw opens its own, and the counters row has to
  // exist for the update to find it.
  PD_TRY(RunDueDrawsLocked());
  PD_TRY(EnsureCountersLocked(player_id));
  auto read_tickets = [&]() -> Result<void> {
    Statement st(conn_.handle(), "SELECT tickets FROM counters WHERE player_id = ?");
    st.Bind(1, player_id);
    PD_TRY_ASSIGN(bool row, st.Step());
    tickets = row ? st.Int(0) : 0;
    return Ok();
  };
  // The look-up, the count and the note of the id commit together: a report
  // repeated at the same moment over the other door waits, then finds the note.
  Transaction tx(conn_);
  PD_TRY(tx.begun());
  if (!award_id.empty()) {
    Statement seen(conn_.handle(),
                   "SELECT credited FROM advert_awards WHERE player_id = ? AND award_id = ?");
    seen.Bind(1, player_id).Bind(2, award_id);
    PD_TRY_ASSIGN(bool counted_before, seen.Step());
    if (counted_before) {
      // The remembered answer decides, not the current counters. A report first refused at the
      // limit stays refused when repeated, even in a later period, because the key of the note
      // holds no period.
      bool credited = seen.Int(0) != 0;
      PD_TRY(read_tickets());
      return credited ? AwardOutcome::kAlreadyCounted : AwardOutcome::kLimitReached;
    }
  }
  // The limit is tested inside the update, so the test and the increment cannot come apart. With a
  // maximum of 5, a count of 4 becomes 5 and earns a ticket; a count of 5 matches no row and gives
  // kLimitReached.
  const char* sql = kind == AdvertKind::kAudio ? "UPDATE counters SET audio = audio + 1, tickets = "
                                                 "tickets + 1 WHERE player_id = ? AND audio < ?"
                                               : "UPDATE counters SET video = video + 1, tickets = "
                                                 "tickets + 1 WHERE player_id = ? AND video < ?";
  Statement up(conn_.handle(), sql);
  up.Bind(1, player_id).Bind(2, maximum);
  PD_TRY(up.Run());
  bool awarded = conn_.Changes() > 0;
  // A refused award is noted too, with credited 0, so that its repeat gets the same refusal.
  if (!award_id.empty()) {
    Statement note(conn_.handle(),
                   "INSERT INTO advert_awards(player_id, award_id, kind, credited, created_at) "
                   "VALUES(?, ?, ?, ?, ?)");
    note.Bind(1, player_id)
        .Bind(2, award_id)
        .Bind(3, std::string_view(kind == AdvertKind::kAudio ? "audio" : "video"))
        .Bind(4, static_cast<int64_t>(awarded ? 1 : 0))
        .Bind(5, EpochSeconds(Now()));
    PD_TRY(note.Run());
  }
  PD_TRY(read_tickets());
  PD_TRY(tx.Commit());
  return awarded ? AwardOutcome::kAwarded : AwardOutcome::kLimitReached;
}

// Returns the three puzzles of the current period, indexed by difficulty, and makes them on first
// use. The period is read once at the start, so the whole set belongs to one period even if the
// next begins during generation. It takes mutex_ itself, so a caller must not hold it.
Result<std::array<Puzzle, 3>> Database::PeriodPuzzles() {
  constexpr Difficulty kAll[3] = {Difficulty::kEasy, Difficulty::kMedium, Difficulty::kHard};
  int64_t period = CurrentPeriod();
  std::array<Puzzle, 3> out;
  bool have[3] = {false, false, false};
  auto load = [&]() -> Result<bool> {
    std::lock_guard lock(mutex_);
    Statement st(conn_.handle(),
                 "SELECT difficulty, givens, solution FROM puzzles WHERE period = ?");
    st.Bind(1, period);
    PD_TRY(st.ForEachRow([&] {
      auto d = ParseDifficulty(st.Text(0));
      auto g = GridFromDigits(st.Text(1));
      auto s = GridFromDigits(st.Text(2));
      // A row that cannot be parsed is treated as absent and its have flag stays false.
      if (!d || !g || !s) return;
      int i = static_cast<int>(*d);
      out[i] = Puzzle{*g, *s};
      have[i] = true;
    }));
    return have[0] && have[1] && have[2];
  };
  PD_TRY_ASSIGN(bool complete, load());
  if (complete) return out;
  // One request generates while the others wait for its puzzles: at the start of
  // a period every request would otherwise spend seconds of CPU on a set that
  // INSERT OR IGNORE then throws away.
  std::lock_guard generating(generate_mutex_);
  PD_TRY_ASSIGN(complete, load());
  if (complete) return out;
  // Generated outside the store's lock, so other requests go on meanwhile.
  for (Difficulty d : kAll) {
    if (have[static_cast<int>(d)]) continue;
    Puzzle p = GeneratePuzzle(d, options_.puzzle_random ? options_.puzzle_random : options_.random);
    // Held for one insert at a time and released before the next puzzle is generated.
    std::lock_guard lock(mutex_);
    Statement ins(
        conn_.handle(),
        "INSERT OR IGNORE INTO puzzles(period, difficulty, givens, solution) VALUES(?, ?, ?, ?)");
    ins.Bind(1, period)
        .Bind(2, DifficultyName(d))
        .Bind(3, GridToDigits(p.givens))
        .Bind(4, GridToDigits(p.solution));
    PD_TRY(ins.Run());
  }
  // Reads the set back instead of using the generated puzzles: if another process stored its own
  // first, the insert was ignored and its puzzles are the ones that count. A damaged row also
  // survives the ignored insert, and this is where it turns into an error.
  PD_TRY_ASSIGN(complete, load());
  if (complete) return out;
  return Fail("db: the puzzles of period " + std::to_string(period) + " are stored damaged");
}

// Grades a board against the stored solution, logs it while there is room, and credits the first
// correct one. PeriodPuzzles has to be called before the lock here, as it locks mutex_ itself and
// may spend a long time generating.
Result<SubmitOutcome> Database::SubmitPuzzle(int64_t player_id, Difficulty d, const Grid& cells) {
  PD_TRY_ASSIGN(auto puzzles, PeriodPuzzles());
  const Puzzle& p = puzzles[static_cast<int>(d)];
  // The solution is unique, so a correct board equals it; the check against the
  // rules as well keeps a damaged stored solution from ever paying out.
  bool correct = cells == p.solution && IsSolvedGrid(cells);
  std::lock_guard lock(mutex_);
  PD_TRY(RunDueDrawsLocked());
  PD_TRY(EnsureCountersLocked(player_id));
  int64_t now = EpochSeconds(Now());
  // Boards can be posted as fast as requests go: the record is bounded per player
  // and puzzle, and later boards are still graded.
  Statement kept(conn_.handle(),
                 "SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = ? AND period = ? AND "
                 "difficulty = ?");
  kept.Bind(1, player_id).Bind(2, CurrentPeriod()).Bind(3, DifficultyName(d));
  PD_TRY_ASSIGN(bool counted, kept.Step());
  // The bound limits the log only. With room for 3, a fourth board is not recorded but can still
  // be the correct one that earns the ticket.
  if (counted && kept.Int(0) < options_.max_submissions_kept) {
    Statement log(conn_.handle(),
                  "INSERT INTO puzzle_submissions(player_id, period, difficulty, correct, "
                  "submitted_at) VALUES(?, ?, ?, ?, ?)");
    log.Bind(1, player_id)
        .Bind(2, CurrentPeriod())
        .Bind(3, DifficultyName(d))
        .Bind(4, int64_t{correct ? 1 : 0})
        .Bind(5, now);
    PD_TRY(log.Run());
  }
  if (!correct) return SubmitOutcome::kWrong;
  Statement up(conn_.handle(), SolveStatement(d));
  up.Bind(1, player_id);
  PD_TRY(up.Run());
  // No row changed means that the flag for this difficulty was already set, so the board is right
  // but pays nothing more.
  if (conn_.Changes() == 0) return SubmitOutcome::kAlreadySolved;
  return SubmitOutcome::kCorrect;
}

// Counts logged boards of the current period, so it stops growing at options_.max_submissions_kept
// although more boards may have been graded.
Result<int64_t> Database::SubmissionCount(int64_t player_id, Difficulty d) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(),
               "SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = ? AND period = ? AND "
               "difficulty = ?");
  st.Bind(1, player_id).Bind(2, CurrentPeriod()).Bind(3, DifficultyName(d));
  PD_TRY_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : int64_t{0};
}

// Stores a message and returns it complete with its id and the author's name. An unknown or banned
// player gets an empty optional and nothing is stored.
Result<std::optional<ChatRecord>> Database::PostChat(int64_t player_id, std::string_view text) {
  std::lock_guard lock(mutex_);
  Statement who(conn_.handle(), "SELECT display_name, banned FROM players WHERE id = ?");
  who.Bind(1, player_id);
  PD_TRY_ASSIGN(bool found, who.Step());
  if (!found || who.Int(1) != 0) return std::optional<ChatRecord>();
  ChatRecord r;
  r.player_id = player_id;
  r.name = who.Text(0);
  r.text = std::string(text);
  r.created_at = EpochSeconds(Now());
  Statement ins(conn_.handle(),
                "INSERT INTO chat_messages(player_id, created_at, text) VALUES(?, ?, ?)");
  ins.Bind(1, player_id).Bind(2, r.created_at).Bind(3, text);
  PD_TRY(ins.Run());
  // The last insert id belongs to the connection, so it has to be read before the lock is released
  // and another insert replaces it.
  r.id = conn_.LastInsertId();
  return std::optional<ChatRecord>(std::move(r));
}

// Newest messages first, without deleted ones, those of banned players and those of players the
// viewer has blocked. The filters apply before the limit, so hidden messages do not use up places
// in the result.
Result<std::vector<ChatRecord>> Database::RecentChat(int64_t viewer_id, int limit) {
  std::lock_guard lock(mutex_);
  Statement st(
      conn_.handle(),
      "SELECT m.id, m.created_at, m.player_id, p.display_name, m.text FROM chat_messages m "
      "JOIN players p ON p.id = m.player_id WHERE m.deleted = 0 AND p.banned = 0 AND m.player_id "
      "NOT IN "
      "(SELECT blocked_id FROM chat_blocks WHERE blocker_id = ?) ORDER BY m.id DESC LIMIT ?");
  st.Bind(1, viewer_id).Bind(2, static_cast<int64_t>(limit));
  std::vector<ChatRecord> out;
  PD_TRY(st.ForEachRow([&] {
    out.push_back(ChatRecord{st.Int(0), st.Int(1), st.Int(2), st.Text(3), st.Text(4)});
  }));
  return out;
}

Result<ModerationOutcome> Database::ReportChat(int64_t reporter_id, int64_t message_id) {
  std::lock_guard lock(mutex_);
  // Selecting the id from chat_messages makes a report on an unknown message insert nothing
  // instead of breaking the foreign key. A repeated report meets the primary key and is ignored,
  // so each reporter counts once per message.
  Statement st(conn_.handle(),
               "INSERT OR IGNORE INTO chat_reports(message_id, reporter_id, created_at) "
               "SELECT id, ?, ? FROM chat_messages WHERE id = ?");
  st.Bind(1, reporter_id).Bind(2, EpochSeconds(Now())).Bind(3, message_id);
  PD_TRY(st.Run());
  // The insert cannot tell a repeated report from an unknown message, as neither adds a row. This
  // look-up can: a repeat is answered with kDone.
  Statement exists(conn_.handle(), "SELECT 1 FROM chat_messages WHERE id = ?");
  exists.Bind(1, message_id);
  PD_TRY_ASSIGN(bool found, exists.Step());
  return found ? ModerationOutcome::kDone : ModerationOutcome::kNoMessage;
}

// The client names a message and the author is found from it. Deleted messages keep their row, so
// their author can still be blocked. Blocking oneself is not allowed; blocking the same author
// twice is harmless and gives kDone.
Result<ModerationOutcome> Database::BlockAuthor(int64_t blocker_id, int64_t message_id) {
  std::lock_guard lock(mutex_);
  Statement author(conn_.handle(), "SELECT player_id FROM chat_messages WHERE id = ?");
  author.Bind(1, message_id);
  PD_TRY_ASSIGN(bool found, author.Step());
  if (!found) return ModerationOutcome::kNoMessage;
  int64_t blocked = author.Int(0);
  if (blocked == blocker_id) return ModerationOutcome::kNotAllowed;
  Statement st(
      conn_.handle(),
      "INSERT OR IGNORE INTO chat_blocks(blocker_id, blocked_id, created_at) VALUES(?, ?, ?)");
  st.Bind(1, blocker_id).Bind(2, blocked).Bind(3, EpochSeconds(Now()));
  PD_TRY(st.Run());
  return ModerationOutcome::kDone;
}

// Hides a message by flag and keeps the row, so its reports and author stay available. Only an
// admin may do it.
Result<ModerationOutcome> Database::DeleteChat(int64_t moderator_id, int64_t message_id) {
  std::lock_guard lock(mutex_);
  Statement mod(conn_.handle(), "SELECT admin FROM players WHERE id = ?");
  mod.Bind(1, moderator_id);
  PD_TRY_ASSIGN(bool found, mod.Step());
  if (!found || mod.Int(0) != 1) return ModerationOutcome::kNotAllowed;
  Statement st(conn_.handle(),
               "UPDATE chat_messages SET deleted = 1, deleted_by = ? WHERE id = ? AND deleted = 0");
  st.Bind(1, moderator_id).Bind(2, message_id);
  PD_TRY(st.Run());
  return conn_.Changes() > 0 ? ModerationOutcome::kDone : ModerationOutcome::kNoMessage;
}

// Bans the author of a message and hides that message in one transaction. The author's other
// messages keep their deleted flag, but RecentChat leaves them out because it filters on banned.
Result<ModerationOutcome> Database::BanAuthor(int64_t moderator_id, int64_t message_id) {
  std::lock_guard lock(mutex_);
  Statement mod(conn_.handle(), "SELECT admin FROM players WHERE id = ?");
  mod.Bind(1, moderator_id);
  PD_TRY_ASSIGN(bool is_player, mod.Step());
  if (!is_player || mod.Int(0) != 1) return ModerationOutcome::kNotAllowed;
  Statement author(conn_.handle(), "SELECT player_id FROM chat_messages WHERE id = ?");
  author.Bind(1, message_id);
  PD_TRY_ASSIGN(bool found, author.Step());
  if (!found) return ModerationOutcome::kNoMessage;
  int64_t banned = author.Int(0);
  if (banned == moderator_id) return ModerationOutcome::kNotAllowed;
  Transaction tx(conn_);
  PD_TRY(tx.begun());
  // An admin is not banned by this, though the message is hidden and the answer is kDone all the
  // same.
  Statement ban(conn_.handle(), "UPDATE players SET banned = 1 WHERE id = ? AND admin = 0");
  ban.Bind(1, banned);
  Statement hide(conn_.handle(),
                 "UPDATE chat_messages SET deleted = 1, deleted_by = ? WHERE id = ?");
  hide.Bind(1, moderator_id).Bind(2, message_id);
  PD_TRY(ban.Run());
  PD_TRY(hide.Run());
  PD_TRY(tx.Commit());
  return ModerationOutcome::kDone;
}

Result<bool> Database::IsMessageDeleted(int64_t message_id) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT deleted FROM chat_messages WHERE id = ?");
  st.Bind(1, message_id);
  PD_TRY_ASSIGN(bool found, st.Step());
  // A message whose row is gone, for instance with its author's account, counts as deleted.
  return !found || st.Int(0) != 0;
}

// The reverse of the filter in RecentChat: it starts from the author and lists the players who
// blocked them.
Result<std::vector<int64_t>> Database::BlockersOf(int64_t author_id) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT blocker_id FROM chat_blocks WHERE blocked_id = ?");
  st.Bind(1, author_id);
  std::vector<int64_t> out;
  PD_TRY(st.ForEachRow([&] { out.push_back(st.Int(0)); }));
  return out;
}

// Players with the most tickets in the current period; equal counts are ordered by name, so the
// list does not shuffle between calls. Players without tickets are left out.
Result<std::vector<LeaderRow>> Database::Leaderboard(int limit) {
  std::lock_guard lock(mutex_);
  PD_TRY(RunDueDrawsLocked());
  Statement st(
      conn_.handle(),
      "SELECT c.tickets, p.display_name FROM counters c JOIN players p ON p.id = c.player_id "
      "WHERE c.period = ? AND c.tickets > 0 ORDER BY c.tickets DESC, p.display_name ASC LIMIT ?");
  st.Bind(1, CurrentPeriod()).Bind(2, static_cast<int64_t>(limit));
  std::vector<LeaderRow> out;
  PD_TRY(st.ForEachRow([&] { out.push_back(LeaderRow{st.Int(0), st.Text(1)}); }));
  return out;
}

Result<std::vector<DrawResult>> Database::Results(int limit) {
  std::lock_guard lock(mutex_);
  PD_TRY(RunDueDrawsLocked());
  Statement st(conn_.handle(),
               "SELECT " PD_DRAW_COLUMNS " FROM draws ORDER BY period DESC LIMIT ?");
  st.Bind(1, static_cast<int64_t>(limit));
  std::vector<DrawResult> out;
  PD_TRY(st.ForEachRow([&] { out.push_back(ReadDraw(st)); }));
  return out;
}

// Looks up a recorded draw and does not run due ones, so a period that has just ended may still
// give an empty optional.
Result<std::optional<DrawResult>> Database::FindDraw(int64_t period) {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT " PD_DRAW_COLUMNS " FROM draws WHERE period = ?");
  st.Bind(1, period);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<DrawResult>();
  return std::optional<DrawResult>(ReadDraw(st));
}

// Gathers what is needed to recompute a draw: commitment, published seed, winner and ticket table.
// A draw stored without a seed cannot be recomputed and gives an empty optional. FindDraw locks
// mutex_ itself, so it runs before the lock here.
Result<std::optional<DrawExport>> Database::ExportDraw(int64_t period) {
  PD_TRY_ASSIGN(std::optional<DrawResult> draw, FindDraw(period));
  if (!draw || draw->seed.empty()) return std::optional<DrawExport>();
  DrawExport e{period, draw->commitment, draw->seed, draw->winner_id, {}};
  std::lock_guard lock(mutex_);
  // The same order by player_id in which RunDueDrawsLocked built the table. The winning row and
  // the digest are computed over that sequence, so another order here would not reproduce them.
  Statement st(conn_.handle(),
               "SELECT player_id, tickets FROM draw_entries WHERE period = ? ORDER BY player_id");
  st.Bind(1, period);
  PD_TRY(st.ForEachRow([&] { e.table.push_back(DrawEntry{st.Int(0), st.Int(1)}); }));
  return std::optional<DrawExport>(std::move(e));
}

// Returns the commitment to the current period's seed, making the seed first if there is none yet.
// The seed itself is not returned; it is published in the draws row once the period has been
// drawn.
Result<PeriodCommitment> Database::CurrentCommitment() {
  std::lock_guard lock(mutex_);
  PD_TRY(RunDueDrawsLocked());
  const int64_t period = CurrentPeriod();
  PD_TRY(PeriodSeedLocked(period));
  Statement st(conn_.handle(), "SELECT commitment FROM draw_seeds WHERE period = ?");
  st.Bind(1, period);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return Fail("db: the seed of period " + std::to_string(period) + " vanished");
  return PeriodCommitment{period, st.Text(0)};
}

// Returns the seed of a period and creates it on first use. A stored row is never replaced here,
// so the commitment given out during the period is still that of the seed used in the draw.
// Sealing and opening both use options_.seed_key.
Result<DrawSeed> Database::PeriodSeedLocked(int64_t period) {
  auto read = [&]() -> Result<std::optional<std::string>> {
    Statement st(conn_.handle(), "SELECT sealed_seed FROM draw_seeds WHERE period = ?");
    st.Bind(1, period);
    PD_TRY_ASSIGN(bool row, st.Step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(st.Text(0));
  };
  PD_TRY_ASSIGN(std::optional<std::string> sealed, read());
  if (!sealed) {
    // Another process on the same store may make one at the same moment: the
    // first row stays, and both read it back.
    const DrawSeed seed = options_.draw_seed();
    Statement ins(conn_.handle(),
                  "INSERT OR IGNORE INTO draw_seeds(period, commitment, sealed_seed, created_at) "
                  "VALUES(?, ?, ?, ?)");
    ins.Bind(1, period)
        .Bind(2, Commitment(seed))
        .Bind(3, SealSeed(seed, options_.seed_key))
        .Bind(4, EpochSeconds(Now()));
    PD_TRY(ins.Run());
    // The stored seed is read back instead of the local one, which may have lost to another
    // process's row and would then not match the published commitment.
    PD_TRY_ASSIGN(sealed, read());
    if (!sealed)
      return Fail("db: the seed of period " + std::to_string(period) + " could not be stored");
  }
  return OpenSeed(*sealed, options_.seed_key);
}

// Stores a finished result as given, without seed, commitment, digest or ticket table, so
// ExportDraw finds nothing to export for it. A period that already has a draw keeps it. DrawResult
// carries no time of drawing, so the period's own value fills drawn_at.
Result<void> Database::RecordDraw(const DrawResult& r) {
  std::lock_guard lock(mutex_);
  Statement ins(conn_.handle(),
                "INSERT OR IGNORE INTO draws(period, drawn_at, winner_id, winner_name, prize, "
                "winner_tickets, "
                "total_tickets) VALUES(?, ?, ?, ?, ?, ?, ?)");
  ins.Bind(1, r.period).Bind(2, r.period);
  if (r.winner_id)
    ins.Bind(3, r.winner_id);
  else
    ins.BindNull(3);
  ins.Bind(4, r.winner_name).Bind(5, r.prize).Bind(6, r.winner_tickets).Bind(7, r.total_tickets);
  return ins.Run();
}

Result<int> Database::RunDueDraws() {
  std::lock_guard lock(mutex_);
  return RunDueDrawsLocked();
}

// Draws each ended period that still has counters and returns how many draws it made. A period is
// named by the second it ends, so one named 1000 is due from 1000 on. Rows move straight to the
// current period: with all rows at 1000 and a call much later, one draw is held and the periods
// between get none. It must not be called inside a transaction, because it begins its own.
Result<int> Database::RunDueDrawsLocked() {
  int64_t now = EpochSeconds(Now());
  std::vector<int64_t> due;
  {
    Statement st(conn_.handle(),
                 "SELECT DISTINCT period FROM counters WHERE period <= ? ORDER BY period");
    st.Bind(1, now);
    PD_TRY(st.ForEachRow([&] { due.push_back(st.Int(0)); }));
  }
  int drawn = 0;
  int64_t current = PeriodEnd(now);
  for (int64_t period : due) {
    // A draw that fails is rolled back whole: its period stays due, and the
    // request that ran into it fails rather than answer with the ended period's
    // counters as if they were current.
    auto failed = [period](Error e) {
      e.message = "the draw of period " + std::to_string(period) +
                  " failed and will be tried again: " + e.message;
      return e;
    };
    Transaction tx(conn_);
    if (!tx.begun()) return failed(tx.begun().error());
    // Prepared up here because both ways out need it: after a draw made here, and when another
    // process has already made it. It must not run before the table is read, since it sets the
    // tickets to zero.
    Statement reset(conn_.handle(),
                    "UPDATE counters SET period = ?, tickets = 0, audio = 0, video = 0, "
                    "first_login = 0, easy = 0, "
                    "medium = 0, hard = 0 WHERE period = ?");
    reset.Bind(1, current).Bind(2, period);
    // Another process on the same store drew this period after the look-up
    // above: its row stands, and this one draws nothing.
    {
      Statement claimed(conn_.handle(), "SELECT 1 FROM draws WHERE period = ?");
      claimed.Bind(1, period);
      auto found = claimed.Step();
      if (!found.ok()) return failed(std::move(found).error());
      if (found.value()) {
        if (auto ran = reset.Run(); !ran) return failed(std::move(ran).error());
        if (auto committed = tx.Commit(); !committed) return failed(std::move(committed).error());
        // Only the counters were moved on, so this period is not added to the number of draws made
        // here.
        continue;
      }
    }
    // table and names grow together and share their index, so the winning row found in table also
    // picks the name.
    std::vector<DrawEntry> table;
    std::vector<std::string> names;
    int64_t total = 0;
    {
      // The order by player_id is part of the result: the winner and the digest depend on the
      // sequence of rows, and ExportDraw repeats this order.
      Statement st(conn_.handle(),
                   "SELECT c.player_id, c.tickets, p.display_name FROM counters c JOIN players p "
                   "ON p.id = c.player_id "
                   "WHERE c.period = ? AND c.tickets > 0 ORDER BY c.player_id");
      st.Bind(1, period);
      auto read = st.ForEachRow([&] {
        table.push_back(DrawEntry{st.Int(0), st.Int(1)});
        names.push_back(st.Text(2));
        total += st.Int(1);
      });
      if (!read) return failed(std::move(read).error());
    }
    auto seed = PeriodSeedLocked(period);
    if (!seed) return failed(std::move(seed).error());
    auto row = WinningRow(*seed, table);
    if (!row.ok()) return failed(std::move(row).error());
    DrawResult r;
    r.period = period;
    r.prize = options_.prize_money;
    r.total_tickets = total;
    // An empty optional means nobody won. The draw is recorded all the same, with winner 0 stored
    // as NULL, so the period is visibly closed.
    if (const std::optional<size_t> winner = row.value()) {
      r.winner_id = table[*winner].player_id;
      r.winner_name = names[*winner];
      r.winner_tickets = table[*winner].tickets;
    }
    // A plain INSERT on purpose of the transaction: if the period already had a row, the failure
    // would undo everything rather than clear the counters without a recorded draw.
    Statement ins(
        conn_.handle(),
        "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
        "total_tickets, seed, commitment, table_digest) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.Bind(1, period).Bind(2, now);
    if (r.winner_id)
      ins.Bind(3, r.winner_id);
    else
      ins.BindNull(3);
    ins.Bind(4, r.winner_name).Bind(5, r.prize).Bind(6, r.winner_tickets).Bind(7, r.total_tickets);
    // From here the seed can be read in plain form. It is stored with the commitment and the
    // digest of the table it was applied to, so the three can be compared later.
    ins.Bind(8, Hex(*seed)).Bind(9, Commitment(*seed)).Bind(10, Hex(TableDigest(table)));
    if (auto ran = ins.Run(); !ran) return failed(std::move(ran).error());
    // Keeps the tickets as they stood at the draw, since the counters they came from are about to
    // be cleared.
    for (const DrawEntry& e : table) {
      Statement entry(conn_.handle(),
                      "INSERT INTO draw_entries(period, player_id, tickets) VALUES(?, ?, ?)");
      entry.Bind(1, period).Bind(2, e.player_id).Bind(3, e.tickets);
      if (auto ran = entry.Run(); !ran) return failed(std::move(ran).error());
    }
    // Every player, also those without activity in the period, starts the new one
    // with first_login 0, so that each client clears its local puzzle progress.
    Statement first(conn_.handle(), "UPDATE counters SET first_login = 0");
    for (Statement* step : {&reset, &first}) {
      if (auto ran = step->Run(); !ran) return failed(std::move(ran).error());
    }
    if (auto committed = tx.Commit(); !committed) return failed(std::move(committed).error());
    ++drawn;
    if (r.winner_id) {
      spdlog::info("draw: period {} won by player {} with {} of {} tickets", period, r.winner_id,
                   r.winner_tickets, total);
    } else {
      spdlog::info("draw: period {} had no tickets; no winner", period);
    }
  }
  // The seed of the period that has begun, so that its commitment is out before
  // any ticket of it counts.
  // A failure here fails no request: the commitment's own request reports it,
  // and the draw tries again at its time.
  if (seeded_period_ != current) {
    if (auto seeded = PeriodSeedLocked(current); !seeded) {
      spdlog::error("draw: no seed for period {}: {}", current, seeded.error().message);
    }
    seeded_period_ = current;
  }
  return drawn;
}

}  // namespace pd::devserver
