#include "devserver/sqlite/sqlite_store.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <unordered_set>

#include "devserver/sqlite/sqlite_tx.h"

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
    // Names unique by a key under which look-alikes are one name (made by
    // RemakeNameKeys); a referral waits for the referred account's own device.
    // Referrals of older builds were credited at registration: they are not
    // pending.
    R"sql(
ALTER TABLE players ADD COLUMN name_key TEXT;
ALTER TABLE players ADD COLUMN referral_pending INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX players_name_key ON players(name_key);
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
    // The form the names' keys were made in (display_name.h): keys of another
    // form are made again when the store opens.
    // And what each session's last sign-in on the game link passed, for the
    // RECONNECT_ME that follows it on a fresh link; the referrals credited to
    // each player in the period, which are bounded; whether a session's sign-in
    // announced advert receipts.
    R"sql(
CREATE TABLE name_key_form(form TEXT NOT NULL);
ALTER TABLE sessions ADD COLUMN link_version TEXT;
ALTER TABLE sessions ADD COLUMN link_device TEXT;
ALTER TABLE counters ADD COLUMN referral_credits INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN receipts INTEGER NOT NULL DEFAULT 0;
)sql",
};
constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0])) - 1;
static_assert(kMigrationCount == store::kSchemaVersion);

// Which connection each thread holds for which store. A store's id is never
// reused, so the entry of a store that is gone is never matched again; the
// entries of gone stores are pruned when a thread opens its next connection.
struct HeldConnection {
  uint64_t store = 0;
  Connection* conn = nullptr;
};
thread_local std::vector<HeldConnection> t_held;
std::atomic<uint64_t> g_next_store_id{1};
std::mutex g_live_mutex;
std::unordered_set<uint64_t> g_live_stores;  // under g_live_mutex

}  // namespace

SqliteStore::SqliteStore(store::StoreOptions options)
    : StoreRules(std::move(options)), id_(g_next_store_id.fetch_add(1)) {
  std::lock_guard lock(g_live_mutex);
  g_live_stores.insert(id_);
}

SqliteStore::~SqliteStore() {
  std::lock_guard lock(g_live_mutex);
  g_live_stores.erase(id_);
}

Result<std::unique_ptr<Connection>> SqliteStore::OpenConnection() {
  auto conn = std::make_unique<Connection>();
  PD_TRY(conn->Open(options().file.string()));
  // foreign_keys and synchronous belong to each connection; WAL to the file.
  PD_TRY(conn->ExecFixed("PRAGMA foreign_keys=ON"));
  PD_TRY(conn->ExecFixed("PRAGMA synchronous=NORMAL"));
  return conn;
}

Result<Connection*> SqliteStore::ThreadConnection() {
  for (const HeldConnection& held : t_held) {
    if (held.store == id_) return held.conn;
  }
  PD_TRY_ASSIGN(std::unique_ptr<Connection> conn, OpenConnection());
  Connection* mine = conn.get();
  {
    std::lock_guard lock(connections_mutex_);
    connections_.push_back(std::move(conn));
  }
  {
    std::lock_guard lock(g_live_mutex);
    std::erase_if(t_held, [](const HeldConnection& h) { return !g_live_stores.count(h.store); });
  }
  t_held.push_back(HeldConnection{id_, mine});
  return mine;
}

Result<std::unique_ptr<SqliteStore>> SqliteStore::Open(store::StoreOptions options) {
  PD_TRY(store::InitialiseSodium());
  std::unique_ptr<SqliteStore> db(new SqliteStore(std::move(options)));
  const std::string file = db->options().file.string();
  db->in_memory_ = file.empty() || file == ":memory:" || file.rfind("file::memory:", 0) == 0;
  PD_TRY_ASSIGN(std::unique_ptr<Connection> first, db->OpenConnection());
  PD_TRY(first->ExecFixed("PRAGMA journal_mode=WAL"));
  db->first_ = first.get();
  db->connections_.push_back(std::move(first));
  if (!db->in_memory_) t_held.push_back(HeldConnection{db->id_, db->first_});
  PD_TRY(db->Migrate());
  PD_TRY(db->RemakeNameKeys());
  return db;
}

Result<void> SqliteStore::RunTransaction(const char* /*what*/, Access access, const TxBody& body) {
  std::unique_lock<std::mutex> memory_lock;
  Connection* conn = first_;
  if (in_memory_) {
    memory_lock = std::unique_lock(memory_mutex_);
  } else {
    PD_TRY_ASSIGN(conn, ThreadConnection());
  }
  SqliteTx tx(*conn);
  if (access == Access::kRead) return body(tx);
  std::unique_lock<std::mutex> write_lock;
  if (!in_memory_) write_lock = std::unique_lock(write_mutex_);
  Transaction transaction(*conn);
  PD_TRY(transaction.begun());
  PD_TRY(body(tx));
  return transaction.Commit();
}

Result<int> SqliteStore::SchemaVersion() {
  std::unique_lock<std::mutex> memory_lock;
  Connection* conn = first_;
  if (in_memory_) {
    memory_lock = std::unique_lock(memory_mutex_);
  } else {
    PD_TRY_ASSIGN(conn, ThreadConnection());
  }
  Statement st(*conn, "SELECT version FROM schema_version");
  PD_TRY_ASSIGN(bool row, st.Step());
  return row ? static_cast<int>(st.Int(0)) : 0;
}

Result<void> SqliteStore::Migrate() {
  // Before any other thread has the store.
  Connection& conn = *first_;
  PD_TRY(conn.ExecFixed("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)"));
  int version = 0;
  {
    Statement st(conn.handle(), "SELECT version FROM schema_version");
    PD_TRY_ASSIGN(bool row, st.Step());
    if (row) version = static_cast<int>(st.Int(0));
  }
  if (version > store::kSchemaVersion) {
    return Fail("db: file has schema " + std::to_string(version) + " but this build knows " +
                std::to_string(store::kSchemaVersion) + " at most");
  }
  for (int v = version + 1; v <= store::kSchemaVersion; ++v) {
    Transaction tx(conn);
    PD_TRY(tx.begun());
    PD_TRY(conn.ExecFixed(kMigrations[v]));
    Statement clear(conn.handle(), "DELETE FROM schema_version");
    Statement set(conn.handle(), "INSERT INTO schema_version(version) VALUES(?)");
    set.Bind(1, static_cast<int64_t>(v));
    PD_TRY(clear.Run());
    PD_TRY(set.Run());
    PD_TRY(tx.Commit());
    spdlog::info("db: schema migrated to version {}", v);
  }
  return Ok();
}

}  // namespace pd::devserver::sqlite
