#include "devserver/postgresql/pg_store.h"

#include <spdlog/spdlog.h>

#include <libpq-fe.h>
#include <pqxx/pqxx>

#include <algorithm>

#include "devserver/postgresql/pg_pool.h"
#include "devserver/postgresql/pg_steps.h"
#include "devserver/postgresql/pg_tx.h"

namespace pd::devserver::postgresql {
namespace {

// Processes starting together migrate once (any fixed number; one per purpose,
// the draw's being pg_tx_lists.cpp's).
constexpr int64_t kMigrationLock = 0x7072697a65647201;  // "prizedr" 1

// The schema at version 6 (kSchemaMadeAt); kPgSteps move it on, the same for a
// fresh store as for an older one. Names and e-mail addresses are unique without
// regard to ASCII case, as SQLite's NOCASE has them (lower() under the "C" collation folds ASCII
// only).
const char* const kSchema = R"sql(
CREATE TABLE players(
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  name_key TEXT UNIQUE,
  password_hash TEXT NOT NULL,
  ref_code BIGINT NOT NULL UNIQUE,
  referrer_id BIGINT REFERENCES players(id) ON DELETE SET NULL,
  referral_pending INTEGER NOT NULL DEFAULT 0,
  referrals BIGINT NOT NULL DEFAULT 0,
  referral_tickets BIGINT NOT NULL DEFAULT 0,
  admin INTEGER NOT NULL DEFAULT 0,
  banned INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL);
CREATE UNIQUE INDEX players_email ON players((lower(email COLLATE "C")));
CREATE UNIQUE INDEX players_display_name ON players((lower(display_name COLLATE "C")));
CREATE TABLE sessions(
  id BIGSERIAL PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  delete_confirmed_at BIGINT,
  link_hash TEXT UNIQUE);
CREATE INDEX sessions_player ON sessions(player_id);
CREATE TABLE devices(
  device_id TEXT PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  bound_at BIGINT NOT NULL);
CREATE INDEX devices_player ON devices(player_id);
CREATE TABLE counters(
  player_id BIGINT PRIMARY KEY REFERENCES players(id) ON DELETE CASCADE,
  period BIGINT NOT NULL,
  tickets BIGINT NOT NULL DEFAULT 0,
  audio BIGINT NOT NULL DEFAULT 0,
  video BIGINT NOT NULL DEFAULT 0,
  first_login BIGINT NOT NULL DEFAULT 0,
  easy BIGINT NOT NULL DEFAULT 0,
  medium BIGINT NOT NULL DEFAULT 0,
  hard BIGINT NOT NULL DEFAULT 0);
CREATE INDEX counters_period ON counters(period);
CREATE TABLE puzzles(
  period BIGINT NOT NULL,
  difficulty TEXT NOT NULL,
  givens TEXT NOT NULL,
  solution TEXT NOT NULL,
  PRIMARY KEY(period, difficulty));
CREATE TABLE puzzle_submissions(
  id BIGSERIAL PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  period BIGINT NOT NULL,
  difficulty TEXT NOT NULL,
  correct INTEGER NOT NULL,
  submitted_at BIGINT NOT NULL);
CREATE INDEX puzzle_submissions_player ON puzzle_submissions(player_id, period, difficulty);
CREATE TABLE chat_messages(
  id BIGSERIAL PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  text TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  deleted_by BIGINT);
CREATE TABLE chat_reports(
  message_id BIGINT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
  reporter_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(message_id, reporter_id));
CREATE TABLE chat_blocks(
  blocker_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  blocked_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(blocker_id, blocked_id));
CREATE INDEX chat_blocks_blocked ON chat_blocks(blocked_id);
CREATE TABLE advert_awards(
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  award_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  credited INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(player_id, award_id));
CREATE TABLE draws(
  period BIGINT PRIMARY KEY,
  drawn_at BIGINT NOT NULL,
  winner_id BIGINT REFERENCES players(id) ON DELETE SET NULL,
  winner_name TEXT NOT NULL,
  prize BIGINT NOT NULL,
  winner_tickets BIGINT NOT NULL,
  total_tickets BIGINT NOT NULL,
  seed TEXT,
  commitment TEXT,
  table_digest TEXT);
CREATE TABLE draw_seeds(
  period BIGINT PRIMARY KEY,
  commitment TEXT NOT NULL,
  sealed_seed TEXT NOT NULL,
  created_at BIGINT NOT NULL);
CREATE TABLE draw_entries(
  period BIGINT NOT NULL,
  player_id BIGINT NOT NULL,
  tickets BIGINT NOT NULL,
  PRIMARY KEY(period, player_id));
)sql";
// The version kSchema is at; a fresh store moves on from it through kPgSteps
// as an older one does.
constexpr int kSchemaMadeAt = 6;

// Runs `body(tx)` in one transaction on a pooled connection; commits when the
// body's result is good, rolls back otherwise. `what` names the operation in the
// error. A transaction whose connection turns out lost before its commit (a
// server restarted since the liveness check) left nothing behind: it runs once
// more on a fresh connection. One lost during the commit is in doubt and is not
// run again.
template <typename F>
Result<void> InWork(PgPool& pool, const char* what, F body) {
  for (int attempt = 1;; ++attempt) {
    auto lease = pool.Acquire();
    if (!lease.ok()) return std::move(lease).error();
    std::string lost;
    try {
      pqxx::work work(lease.value()->connection());
      bool broken = false;
      Result<void> out = body(static_cast<pqxx::dbtransaction&>(work), broken);
      if (!broken) {
        if (out.ok()) work.commit();
        return out;
      }
      lost = out.ok() ? std::string("the connection was lost") : out.error().message;
    } catch (const pqxx::in_doubt_error& e) {
      lease.value()->Broken();
      return Fail(std::string("pg: ") + what +
                  ": the connection was lost at the commit: " + e.what());
    } catch (const pqxx::broken_connection& e) {
      lost = std::string("pg: ") + what + ": the connection was lost: " + e.what();
    } catch (const std::exception& e) {
      return Fail(std::string("pg: ") + what + ": " + e.what());
    }
    lease.value()->Broken();
    if (attempt == 2) return Fail(lost);
    spdlog::warn("pg: {}: the connection was lost; once more on a fresh one", what);
  }
}

}  // namespace

std::string DescribePgUri(std::string_view uri) {
  // libpq's own reading of the address, so that every form it accepts (a URI, a
  // query parameter, key = value with spaces or quotes) is masked the way libpq
  // understands it. Its error text may quote the address, so it is not shown.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(uri).c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return "(an address libpq cannot read)";
  std::string out;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    // libpq marks the options it never shows ("*"): the password.
    if (o->dispchar && std::string_view(o->dispchar).find('*') != std::string_view::npos) {
      out += "***";
      continue;
    }
    const std::string_view value = o->val;
    const bool plain =
        !value.empty() && value.find_first_of(" \t\n\r'\\") == std::string_view::npos;
    if (plain) {
      out += value;
      continue;
    }
    out += '\'';
    for (char c : value) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  }
  PQconninfoFree(options);
  return out;
}

PgStore::PgStore(PgOptions options)
    : StoreRules(std::move(options.rules)),
      pool_(std::make_unique<PgPool>(options.uri, std::max<size_t>(1, options.connections))) {}

PgStore::~PgStore() = default;

Result<std::unique_ptr<PgStore>> PgStore::Open(PgOptions options) {
  PD_TRY(store::InitialiseSodium());
  std::unique_ptr<PgStore> db(new PgStore(std::move(options)));
  PD_TRY(db->Migrate());
  PD_TRY(db->RemakeNameKeys());
  return db;
}

Result<void> PgStore::RunTransaction(const char* what, Access /*access*/, const TxBody& body) {
  return InWork(*pool_, what, [&](pqxx::dbtransaction& work, bool& broken) {
    PgTx tx(work, what);
    Result<void> out = body(tx);
    broken = tx.broken();
    return out;
  });
}

namespace {

// The first schema a PostgreSQL store was made with; kSchema is the current one.
constexpr int kPgFirstVersion = 4;
// Each step from the version before it to its own, in order: a store made by an
// earlier build moves on one step at a time.
const char* const kPgSteps[] = {
    // 5: advert awards by the id the client gave them, counted once.
    R"sql(
CREATE TABLE advert_awards(
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  award_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  credited INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(player_id, award_id));
)sql",
    // 6: the digest of each session's link token. Sessions made before have none:
    // they still work on the web service, and the next sign-in makes a new one.
    "ALTER TABLE sessions ADD COLUMN link_hash TEXT UNIQUE;",
    // 7: the form the names' keys were made in (display_name.h); what each
    // session's last sign-in on the game link passed; the referrals credited to
    // each player in the period; whether a session's sign-in announced receipts.
    R"sql(
CREATE TABLE name_key_form(form TEXT NOT NULL);
ALTER TABLE sessions ADD COLUMN link_version TEXT;
ALTER TABLE sessions ADD COLUMN link_device TEXT;
ALTER TABLE counters ADD COLUMN referral_credits BIGINT NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN receipts INTEGER NOT NULL DEFAULT 0;
)sql",
};
static_assert(kPgFirstVersion + static_cast<int>(sizeof(kPgSteps) / sizeof(kPgSteps[0])) ==
                  store::kSchemaVersion,
              "a step for each schema version after the first");

}  // namespace

Result<void> PgStore::Migrate() {
  return InWork(*pool_, "schema", [&](pqxx::dbtransaction& tx, bool&) -> Result<void> {
    tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    tx.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    pqxx::result r = tx.exec("SELECT version FROM schema_version");
    const int version = r.empty() ? 0 : static_cast<int>(steps::Int(r[0][0]));
    if (version > store::kSchemaVersion) {
      return Fail("db: the database has schema " + std::to_string(version) +
                  " but this build knows " + std::to_string(store::kSchemaVersion) + " at most");
    }
    if (version == store::kSchemaVersion) return Ok();
    int at = version;
    if (version == 0) {
      tx.exec(kSchema);
      at = kSchemaMadeAt;
      spdlog::info("db: PostgreSQL schema created at version {}", at);
    } else if (version < kPgFirstVersion) {
      return Fail("db: the database has schema " + std::to_string(version) +
                  ", which no build made on PostgreSQL (they start at " +
                  std::to_string(kPgFirstVersion) + "); is it another program's?");
    }
    for (int v = at + 1; v <= store::kSchemaVersion; ++v) {
      tx.exec(kPgSteps[v - kPgFirstVersion - 1]);
      spdlog::info("db: PostgreSQL schema migrated to version {}", v);
    }
    tx.exec("DELETE FROM schema_version");
    tx.exec_params("INSERT INTO schema_version(version) VALUES($1)", store::kSchemaVersion);
    return Ok();
  });
}

Result<int> PgStore::SchemaVersion() {
  int version = 0;
  PD_TRY(InWork(*pool_, "schema version", [&](pqxx::dbtransaction& tx, bool&) -> Result<void> {
    pqxx::result r = tx.exec("SELECT version FROM schema_version");
    version = r.empty() ? 0 : static_cast<int>(steps::Int(r[0][0]));
    return Ok();
  }));
  return version;
}

}  // namespace pd::devserver::postgresql
