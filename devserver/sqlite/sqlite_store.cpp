#include "devserver/sqlite/sqlite_store.h"

#include <spdlog/spdlog.h>

#include <unordered_set>

#include "devserver/sqlite/sqlite_tx.h"
#include "devserver/store/display_name.h"

namespace pd::devserver::sqlite {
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
    // (filled in and indexed by FillNameKeys); a referral waits for the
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
constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0])) - 1;
static_assert(kMigrationCount == store::kSchemaVersion);

}  // namespace

SqliteStore::SqliteStore(store::StoreOptions options) : StoreRules(std::move(options)) {}
SqliteStore::~SqliteStore() = default;

Result<std::unique_ptr<SqliteStore>> SqliteStore::Open(store::StoreOptions options) {
  PD_TRY(store::InitialiseSodium());
  std::unique_ptr<SqliteStore> db(new SqliteStore(std::move(options)));
  PD_TRY(db->conn_.Open(db->options().file.string()));
  PD_TRY(db->conn_.ExecFixed("PRAGMA journal_mode=WAL"));
  PD_TRY(db->conn_.ExecFixed("PRAGMA foreign_keys=ON"));
  PD_TRY(db->conn_.ExecFixed("PRAGMA synchronous=NORMAL"));
  PD_TRY(db->Migrate());
  return db;
}

Result<void> SqliteStore::Transact(const char* /*what*/, Access access, const TxBody& body) {
  std::lock_guard lock(mutex_);
  SqliteTx tx(conn_);
  if (access == Access::kRead) return body(tx);
  Transaction transaction(conn_);
  PD_TRY(transaction.begun());
  PD_TRY(body(tx));
  return transaction.Commit();
}

Result<int> SqliteStore::SchemaVersion() {
  std::lock_guard lock(mutex_);
  Statement st(conn_.handle(), "SELECT version FROM schema_version");
  PD_TRY_ASSIGN(bool row, st.Step());
  return row ? static_cast<int>(st.Int(0)) : 0;
}

Result<void> SqliteStore::Migrate() {
  std::lock_guard lock(mutex_);
  PD_TRY(conn_.ExecFixed("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)"));
  int version = 0;
  {
    Statement st(conn_.handle(), "SELECT version FROM schema_version");
    PD_TRY_ASSIGN(bool row, st.Step());
    if (row) version = static_cast<int>(st.Int(0));
  }
  if (version > store::kSchemaVersion) {
    return Fail("db: file has schema " + std::to_string(version) + " but this build knows " +
                std::to_string(store::kSchemaVersion) + " at most");
  }
  for (int v = version + 1; v <= store::kSchemaVersion; ++v) {
    Transaction tx(conn_);
    PD_TRY(tx.begun());
    PD_TRY(conn_.ExecFixed(kMigrations[v]));
    if (v == 3) PD_TRY(FillNameKeys());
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

Result<void> SqliteStore::FillNameKeys() {
  std::vector<std::pair<int64_t, std::string>> names;
  {
    Statement st(conn_.handle(), "SELECT id, display_name FROM players ORDER BY id");
    for (;;) {
      PD_TRY_ASSIGN(bool row, st.Step());
      if (!row) break;
      names.emplace_back(st.Int(0), st.Text(1));
    }
  }
  std::unordered_set<std::string> seen;
  for (const auto& [id, name] : names) {
    std::string key = store::DisplayNameKey(name);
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

}  // namespace pd::devserver::sqlite
