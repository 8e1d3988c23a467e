/*
 * Keeps the game's players, sessions, devices, ticket counters, puzzles, chat and draws in
 * PostgreSQL through libpqxx. An operation borrows a pooled connection through InTransaction,
 * which commits when its body succeeds and turns exceptions into failed Results; helpers that take
 * a tx work inside their caller's transaction. Open runs Migrate before it hands out a store, so
 * the other methods can count on the schema. Tickets belong to a period named by the second it
 * ends, and methods that show or add them first call RunDueDraws, which settles ended periods and
 * moves the counters on. Several processes may share one database, so races are settled by unique
 * keys, conditional updates and advisory locks rather than by memory alone.
 */
#include "devserver/pg_store.h"

#include <spdlog/spdlog.h>

#include <pqxx/pqxx>

#include <sodium.h>

#include "devserver/display_name.h"
#include "wire/link_token.h"

namespace pd::devserver {
namespace {

// One schema for both stores: a PostgreSQL store made by this build is at the
// SQLite store's latest version.
static_assert(kPgSchemaVersion == kSchemaVersion, "the PostgreSQL schema lags the SQLite one");

// Advisory lock keys (any fixed numbers; one per purpose).
constexpr int64_t kMigrationLock = 0x7072697a65647201;  // "prizedr" 1
// Separate from kMigrationLock, so a draw and a migration do not wait for each other. Advisory
// locks exclude only callers that use the same number, so processes sharing a database must agree
// on both keys.
constexpr int64_t kDrawLock = 0x7072697a65647202;

// One schema: a fresh PostgreSQL store starts at the SQLite store's latest
// version. Names and e-mail addresses are unique without regard to ASCII case,
// as SQLite's NOCASE has them (lower() under the "C" collation folds ASCII only).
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

// NULL reads as 0, which the code around it uses for "nobody" in id columns; queries write 0 back
// as NULL with NULLIF.
int64_t Int(const pqxx::field& f) {
  return f.is_null() ? 0 : f.as<int64_t>();
}
// NULL reads as an empty string, so a draw stored without a seed comes back with an empty seed,
// which ExportDraw tests for.
std::string Text(const pqxx::field& f) {
  return f.is_null() ? std::string() : f.as<std::string>();
}
std::string Str(std::string_view s) {
  return std::string(s);
}

// ReadPlayer picks these columns by position, so a change in their order or number has to be made
// in both places.
#define PD_PG_PLAYER_COLUMNS \
  "id, email, display_name, ref_code, referrals, referral_tickets, admin, banned"
// ReadDraw relies on this order. COALESCE gives 0 for a draw without a winner or whose winner's
// account was removed since; the winner's name is stored in the row and stays readable.
#define PD_PG_DRAW_COLUMNS                                                                    \
  "period, COALESCE(winner_id, 0), winner_name, prize, winner_tickets, total_tickets, seed, " \
  "commitment, table_digest"

// Takes the first row only, as its callers search by a unique value; an empty result means there
// is no such player.
std::optional<PlayerRow> ReadPlayer(const pqxx::result& r) {
  if (r.empty()) return std::nullopt;
  const auto& row = r[0];
  return PlayerRow{Int(row[0]), Text(row[1]), Text(row[2]),     Int(row[3]),
                   Int(row[4]), Int(row[5]),  Int(row[6]) != 0, Int(row[7]) != 0};
}

// Fills DrawResult in the order of its members, so the column list, this list and the struct have
// to stay in step.
DrawResult ReadDraw(const pqxx::row& row) {
  return DrawResult{Int(row[0]), Int(row[1]),  Text(row[2]), Int(row[3]), Int(row[4]),
                    Int(row[5]), Text(row[6]), Text(row[7]), Text(row[8])};
}

// The test for 0 and the setting to 1 are one statement, so two correct answers arriving together
// earn one ticket: the second update waits for the first, finds the flag at 1 and changes no row.
// The caller reads that from the affected row count.
const char* SolveStatement(Difficulty d) {
  switch (d) {
    case Difficulty::kEasy:
      return "UPDATE counters SET easy = 1, tickets = tickets + 1 WHERE player_id = $1 AND easy = "
             "0";
    case Difficulty::kMedium:
      return "UPDATE counters SET medium = 1, tickets = tickets + 1 WHERE player_id = $1 AND "
             "medium = 0";
    case Difficulty::kHard:
      return "UPDATE counters SET hard = 1, tickets = tickets + 1 WHERE player_id = $1 AND hard = "
             "0";
  }
  // Reached only by a value outside the enumerators handled above.
  return "";
}

}  // namespace

// Makes a connection string fit for showing by replacing the password with ***, in both the URI
// form and the key=value form. The rest stays as given, so host and database can still be
// recognised.
std::string DescribePgUri(std::string_view uri) {
  std::string out(uri);
  if (size_t scheme = out.find("://"); scheme != std::string::npos) {
    size_t at = out.find('@', scheme + 3);
    size_t colon = out.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
      out.replace(colon + 1, at - colon - 1, "***");
    }
    // A password given as a query parameter.
    if (size_t p = out.find("password="); p != std::string::npos) {
      // The 9 is the length of "password=". The value runs to the next & or, without one, to the
      // end: "?password=pw&x=1" becomes "?password=***&x=1".
      size_t end = out.find('&', p);
      out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    }
    return out;
  }
  // key=value form
  if (size_t p = out.find("password"); p != std::string::npos) {
    // Searching for the = from the keyword on allows spaces before it. The value then runs to the
    // next space or the end: "password=pw dbname=d" becomes "password=*** dbname=d".
    size_t eq = out.find('=', p);
    if (eq != std::string::npos) {
      size_t end = out.find(' ', eq + 1);
      out.replace(eq + 1, (end == std::string::npos ? out.size() : end) - eq - 1, "***");
    }
  }
  return out;
}

// Connections made on first need, each used by one operation at a time; one
// that broke is made again by the next operation that takes it.
class PgDatabase::Pool {
 public:
  // The slots start out empty, so building a pool contacts no server; Acquire connects a slot when
  // it is first taken.
  Pool(std::string uri, size_t size)
      : uri_(std::move(uri)), connections_(size), busy_(size, false) {}

  // Exclusive use of one slot for as long as the object lives. It is not copyable, because a
  // second copy would release the slot twice and let two operations share a connection. The pool
  // has to outlive it.
  class Lease {
   public:
    Lease(Pool& pool, size_t index) : pool_(pool), index_(index) {}
    ~Lease() { pool_.Release(index_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    pqxx::connection& connection() { return *pool_.connections_[index_]; }
    // Drops the connection but keeps the slot, which stays busy until the lease ends; the next
    // Acquire of this slot connects again.
    void Broken() { pool_.connections_[index_].reset(); }

   private:
    Pool& pool_;
    size_t index_;
  };

  // A free connection (waiting for one), connected; fails when connecting fails.
  Result<std::unique_ptr<Lease>> Acquire() {
    size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      // Takes the lowest free slot, so under light load the same few connections are reused and
      // higher slots may never connect. There is no time limit: a caller waits until some lease
      // ends.
      cv_.wait(lock, [&] {
        for (size_t i = 0; i < busy_.size(); ++i) {
          if (!busy_[i]) {
            index = i;
            return true;
          }
        }
        return false;
      });
      // Set while the mutex is still held; otherwise two callers could pick the same slot.
      busy_[index] = true;
    }
    // The lease is made before connecting, so that a failed connect below gives the slot back when
    // the lease is destroyed. From here on the slot is touched without the mutex, which its busy
    // mark allows, and a slow connect does not hold up callers using other slots.
    auto lease = std::make_unique<Lease>(*this, index);
    auto& c = connections_[index];
    // A connection known to be closed is replaced here. One that broke without the client noticing
    // still passes, and shows up as broken_connection in InTransaction.
    if (c && !c->is_open()) c.reset();
    if (!c) {
      try {
        c = std::make_unique<pqxx::connection>(uri_);
      } catch (const std::exception& e) {
        return Fail(std::string("pg: cannot connect: ") + e.what());
      }
    }
    return lease;
  }

 private:
  void Release(size_t index) {
    {
      // The lock covers just the flag and is given up before the notification, so the woken thread
      // does not run straight into a held mutex.
      std::lock_guard lock(mutex_);
      busy_[index] = false;
    }
    // One freed slot can serve one waiter, and the waiters all wait for the same condition, so
    // waking one is enough.
    cv_.notify_one();
  }

  std::string uri_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<pqxx::connection>> connections_;  // slot i used only by its lease
  std::vector<bool> busy_;
};

// Runs body in one transaction on a leased connection and returns its Result; what names the
// operation in error messages. Nothing is retried, not even after a lost connection. The body must
// not call a method that opens its own transaction: that needs a second lease, and with a pool of
// one connection it would wait for itself for ever.
template <typename T, typename F>
Result<T> PgDatabase::InTransaction(const char* what, F body) {
  // Declared outside the try block, so the transaction object inside is destroyed before the slot
  // is released, and the lease is still there for the handlers.
  auto lease = pool_->Acquire();
  if (!lease.ok()) return std::move(lease).error();
  try {
    pqxx::work tx(lease.value()->connection());
    Result<T> out = body(static_cast<pqxx::dbtransaction&>(tx));
    // A failed Result leaves the transaction uncommitted, and its destructor rolls it back. A body
    // that returns an error after some writes therefore leaves none of them behind. An ok value
    // that means a refusal, such as kNotAllowed, does commit.
    if (out.ok()) tx.commit();
    return out;
  } catch (const pqxx::broken_connection& e) {
    // By now unwinding has destroyed the transaction that used the connection, so the connection
    // itself can go.
    lease.value()->Broken();
    return Fail(std::string("pg: ") + what + ": the connection was lost: " + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string("pg: ") + what + ": " + e.what());
  }
}

// The pool gets at least one slot, as with none Acquire would wait for ever. pool_ and hasher_
// read options_ rather than the moved-from parameter, so options_ has to be declared before them
// in the class: members are initialised in declaration order.
PgDatabase::PgDatabase(PgOptions options)
    : options_(std::move(options)),
      pool_(std::make_unique<Pool>(options_.uri, std::max<size_t>(1, options_.connections))),
      hasher_(options_.rules.minimum_password_cost) {}

// Defined here because destroying the unique_ptr needs the complete Pool type, which this file
// holds.
PgDatabase::~PgDatabase() = default;

Result<std::unique_ptr<PgDatabase>> PgDatabase::Open(PgOptions options) {
  // sodium_init returns 1 when the library was already initialised, so only a negative value is a
  // failure and opening several stores is fine.
  if (sodium_init() < 0) return Fail("db: libsodium failed to initialise");
  std::unique_ptr<PgDatabase> db(new PgDatabase(std::move(options)));
  // A store whose schema cannot be brought up to date is destroyed here and never reaches the
  // caller.
  PD_TRY(db->Migrate());
  return db;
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
};
// Worked out: the first version 4 plus two steps gives 6. Raising kPgSchemaVersion without adding
// a step stops the build. The check does not compare kSchema with the steps, so a new table or
// column has to be written in both.
static_assert(kPgFirstVersion + static_cast<int>(sizeof(kPgSteps) / sizeof(kPgSteps[0])) ==
                  kPgSchemaVersion,
              "a step for each schema version after the first");

}  // namespace

// Brings the database to kPgSchemaVersion in a single transaction. PostgreSQL rolls back table
// changes like any other, so a step that fails leaves the database at the version it had, not
// halfway.
Result<void> PgDatabase::Migrate() {
  return InTransaction<void>("schema", [&](pqxx::dbtransaction& tx) -> Result<void> {
    // Taken before anything is read, so of two processes starting together the second waits, then
    // finds the version the first one wrote and has nothing to do. The lock goes by itself when
    // the transaction ends.
    tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    tx.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    pqxx::result r = tx.exec("SELECT version FROM schema_version");
    // No row means a new database and counts as version 0, since the table may have been created
    // just above.
    const int version = r.empty() ? 0 : static_cast<int>(Int(r[0][0]));
    // A newer schema is refused rather than used, as this build cannot know what the later
    // versions changed.
    if (version > kPgSchemaVersion) {
      return Fail("db: the database has schema " + std::to_string(version) +
                  " but this build knows " + std::to_string(kPgSchemaVersion) + " at most");
    }
    if (version == 0) {
      tx.exec(kSchema);
      // The table has no key, so deleting before inserting is what keeps it at one row.
      tx.exec("DELETE FROM schema_version");
      tx.exec_params("INSERT INTO schema_version(version) VALUES($1)", kPgSchemaVersion);
      spdlog::info("db: PostgreSQL schema created at version {}", kPgSchemaVersion);
      return Ok();
    }
    if (version < kPgFirstVersion) {
      return Fail("db: the database has schema " + std::to_string(version) +
                  ", which no build made on PostgreSQL (they start at " +
                  std::to_string(kPgFirstVersion) + "); is it another program's?");
    }
    for (int v = version + 1; v <= kPgSchemaVersion; ++v) {
      // The entry at index 0 leads to version 5. A store at version 4 runs index 5 - 4 - 1 = 0 and
      // then 6 - 4 - 1 = 1; a store at 5 runs index 1 only; a store at 6 skips the loop.
      tx.exec(kPgSteps[v - kPgFirstVersion - 1]);
      tx.exec("DELETE FROM schema_version");
      tx.exec_params("INSERT INTO schema_version(version) VALUES($1)", v);
      spdlog::info("db: PostgreSQL schema migrated to version {}", v);
    }
    return Ok();
  });
}

Result<int> PgDatabase::SchemaVersion() {
  return InTransaction<int>("schema version", [&](pqxx::dbtransaction& tx) -> Result<int> {
    pqxx::result r = tx.exec("SELECT version FROM schema_version");
    return r.empty() ? 0 : static_cast<int>(Int(r[0][0]));
  });
}

// Creates an account in two transactions with the password hashing between them, so the costly
// hash holds neither a connection nor locks. Since the name or e-mail can be taken during that
// gap, the unique indexes have the last word at the insert.
Result<RegisterOutcome> PgDatabase::Register(std::string_view username, std::string_view password,
                                             std::string_view email, std::string_view code,
                                             bool admin) {
  RegisterOutcome check = ValidateRegistration(username, password, email);
  if (check != RegisterOutcome::kOk) return check;
  // The value is taken without a check, which relies on ValidateRegistration having accepted the
  // name just before.
  const DisplayName name = CleanDisplayName(username).value();
  // Shared by the early check and the handler of a failed insert, so both report the same reason.
  // The name is tested first: when name and e-mail are both in use, the answer is kNameTaken.
  auto taken = [&](pqxx::dbtransaction& tx) -> std::optional<RegisterOutcome> {
    if (!tx.exec_params(
               "SELECT 1 FROM players WHERE name_key = $1 OR lower(display_name COLLATE \"C\") = "
               "lower($2 COLLATE \"C\")",
               name.key, name.shown)
             .empty()) {
      return RegisterOutcome::kNameTaken;
    }
    if (!tx.exec_params(
               "SELECT 1 FROM players WHERE lower(email COLLATE \"C\") = lower($1 COLLATE \"C\")",
               Str(email))
             .empty()) {
      return RegisterOutcome::kEmailTaken;
    }
    return std::nullopt;
  };
  PD_TRY_ASSIGN(
      std::optional<RegisterOutcome> early,
      InTransaction<std::optional<RegisterOutcome>>("registration", [&](pqxx::dbtransaction& tx) {
        return Result<std::optional<RegisterOutcome>>(taken(tx));
      }));
  // Answering here spares the cost of a hash for a registration that cannot succeed.
  if (early) return *early;
  PD_TRY_ASSIGN(const std::string hash, hasher_.Hash(password));
  return InTransaction<RegisterOutcome>(
      "registration", [&](pqxx::dbtransaction& tx) -> Result<RegisterOutcome> {
        // 0 stands for no referrer. The insert stores it as NULL and leaves referral_pending at 0,
        // so BindDevice finds nothing to credit later.
        int64_t referrer = 0;
        // The stored code is compared as text, so input that is not a number simply matches
        // nothing; casting the input to a number instead would raise an error and abort the
        // registration.
        if (!code.empty()) {
          // An unknown code is no reason to refuse the account: it just credits nobody.
          pqxx::result ref =
              tx.exec_params("SELECT id FROM players WHERE ref_code::text = $1", Str(code));
          if (!ref.empty()) referrer = Int(ref[0][0]);
        }
        int64_t ref_code = 0;
        // Draws until a code is free, with a limit so that a crowded range or a poor random source
        // cannot loop for ever. A draw of 0 gives 100000 and one of 899999 gives 999999, so 0 is
        // free to mean "none found yet".
        for (int attempt = 0; attempt < 50 && ref_code == 0; ++attempt) {
          int64_t candidate = 100000 + options_.rules.random(900000);
          if (tx.exec_params("SELECT 1 FROM players WHERE ref_code = $1", candidate).empty())
            ref_code = candidate;
        }
        if (ref_code == 0) return Fail("db: no free referral code in 50 draws");
        try {
          // Two registrations may race between the check and the insert: the
          // savepoint keeps the transaction usable to tell which value was taken.
          pqxx::subtransaction insert(tx, "register");
          insert.exec_params(
              "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, "
              "referrer_id, "
              "referral_pending, admin, created_at) VALUES($1, $2, $3, $4, $5, NULLIF($6, 0), $7, "
              "$8, $9)",
              Str(email), name.shown, name.key, hash, ref_code, referrer, int64_t{referrer ? 1 : 0},
              int64_t{admin ? 1 : 0}, EpochSeconds(Now()));
          insert.commit();
        } catch (const pqxx::unique_violation&) {
          // The savepoint was rolled back when insert was destroyed on the way here, so tx can run
          // queries again. Under PostgreSQL's default isolation each statement sees what was
          // committed before it began, so this lookup finds the row that won the race.
          return taken(tx).value_or(RegisterOutcome::kEmailTaken);
        }
        return RegisterOutcome::kOk;
      });
}

// The expression lower(email COLLATE "C") is the one players_email is built on; written
// differently, the search could not use that index.
Result<std::optional<PlayerRow>> PgDatabase::FindPlayerByEmail(std::string_view email) {
  return InTransaction<std::optional<PlayerRow>>("player by e-mail", [&](pqxx::dbtransaction& tx) {
    return Result<std::optional<PlayerRow>>(ReadPlayer(
        tx.exec_params("SELECT " PD_PG_PLAYER_COLUMNS
                       " FROM players WHERE lower(email COLLATE \"C\") = lower($1 COLLATE \"C\")",
                       Str(email))));
  });
}

Result<std::optional<PlayerRow>> PgDatabase::FindPlayerById(int64_t id) {
  return InTransaction<std::optional<PlayerRow>>("player by id", [&](pqxx::dbtransaction& tx) {
    return Result<std::optional<PlayerRow>>(ReadPlayer(
        tx.exec_params("SELECT " PD_PG_PLAYER_COLUMNS " FROM players WHERE id = $1", id)));
  });
}

// Reads the hash in a short transaction and verifies it after the connection is back in the pool,
// because verifying is slow by design. An unknown player gives false, the same as a wrong
// password.
Result<bool> PgDatabase::CheckPassword(int64_t player_id, std::string_view password) {
  PD_TRY_ASSIGN(std::optional<std::string> hash,
                InTransaction<std::optional<std::string>>("password", [&](pqxx::dbtransaction& tx) {
                  pqxx::result r =
                      tx.exec_params("SELECT password_hash FROM players WHERE id = $1", player_id);
                  return Result<std::optional<std::string>>(
                      r.empty() ? std::nullopt : std::optional<std::string>(Text(r[0][0])));
                }));
  if (!hash) return false;
  return hasher_.Verify(*hash, password);
}

// Deletes the account and returns the ids of its undeleted messages among the newest
// recent_messages of the whole chat, or nothing if there is no such player. The limit applies
// before the filter on the player: with 100, a message that is 101st counting everybody's is not
// listed. Past draws survive: draws.winner_id becomes NULL and draw_entries has no reference to
// players.
Result<std::optional<std::vector<int64_t>>> PgDatabase::RemovePlayer(int64_t player_id,
                                                                     int recent_messages) {
  using Removed = std::optional<std::vector<int64_t>>;
  return InTransaction<Removed>("account removal", [&](pqxx::dbtransaction& tx) -> Result<Removed> {
    // Collected before the delete, since the cascade removes the messages and their ids could not
    // be read afterwards.
    std::vector<int64_t> ids;
    for (const auto& row : tx.exec_params("SELECT id FROM (SELECT id, player_id, deleted FROM "
                                          "chat_messages ORDER BY id DESC LIMIT $1) recent "
                                          "WHERE player_id = $2 AND deleted = 0",
                                          static_cast<int64_t>(recent_messages), player_id)) {
      ids.push_back(Int(row[0]));
    }
    // The rest goes with the row: every table that names a player deletes on cascade.
    if (tx.exec_params("DELETE FROM players WHERE id = $1", player_id).affected_rows() == 0)
      return Removed();
    return Removed(std::move(ids));
  });
}

// Returns the token itself and stores only digests, so a token cannot be read back from the
// database. The caller has the one copy.
Result<std::string> PgDatabase::CreateSession(int64_t player_id) {
  std::string token = NewSessionToken();
  // One reading of the clock serves the sweep, created_at and expires_at, so they agree with each
  // other.
  const int64_t now = EpochSeconds(Now());
  PD_TRY(InTransaction<void>("session", [&](pqxx::dbtransaction& tx) -> Result<void> {
    // Expired sessions are swept here rather than by a timer.
    tx.exec_params("DELETE FROM sessions WHERE expires_at <= $1", now);
    // Two digests go into the row: one of the session token and one of the link token derived from
    // it. Either token can then find the session, and a link token does not match token_hash.
    tx.exec_params(
        "INSERT INTO sessions(token_hash, player_id, created_at, expires_at, link_hash) VALUES($1, "
        "$2, $3, $4, $5)",
        TokenDigest(token), player_id, now,
        now + int64_t{options_.rules.session_days} * kSecondsPerDay,
        TokenDigest(wire::LinkToken(token)));
    // Bounded per player, as every sign-in makes one.
    tx.exec_params(
        "DELETE FROM sessions WHERE player_id = $1 AND id NOT IN "
        "(SELECT id FROM sessions WHERE player_id = $1 ORDER BY id DESC LIMIT $2)",
        player_id, static_cast<int64_t>(options_.rules.max_sessions_per_player));
    return Ok();
  }));
  return token;
}

Result<std::optional<int64_t>> PgDatabase::SessionPlayer(std::string_view token) {
  return LivePlayerBy("token_hash", token);
}

Result<std::optional<int64_t>> PgDatabase::LinkTokenPlayer(std::string_view link_token) {
  return LivePlayerBy("link_hash", link_token);
}

// False for an unknown or expired token as well as for another player's. The test for a positive
// id keeps 0, used elsewhere for "nobody", from ever counting as an owner.
Result<bool> PgDatabase::LinkTokenBelongsTo(std::string_view link_token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, LinkTokenPlayer(link_token));
  return owner && *owner == player_id && player_id > 0;
}

// Common lookup behind both kinds of token. The column name is spliced into the statement, as SQL
// parameters cannot stand for names, so it must be a fixed string from this class and never come
// from input; the token itself travels as a parameter.
Result<std::optional<int64_t>> PgDatabase::LivePlayerBy(const char* column,
                                                        std::string_view token) {
  // Tokens longer than this are nobody's: refused before they are hashed.
  if (token.empty() || token.size() > 128) return std::optional<int64_t>();
  return InTransaction<std::optional<int64_t>>("session", [&](pqxx::dbtransaction& tx) {
    pqxx::result r = tx.exec_params(
        std::string("SELECT player_id FROM sessions WHERE ") + column + " = $1 AND expires_at > $2",
        TokenDigest(token), EpochSeconds(Now()));
    return Result<std::optional<int64_t>>(r.empty() ? std::nullopt
                                                    : std::optional<int64_t>(Int(r[0][0])));
  });
}

Result<bool> PgDatabase::SessionBelongsTo(std::string_view token, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> owner, SessionPlayer(token));
  return owner && *owner == player_id && player_id > 0;
}

// Stamps the session, not the player, so a confirmation made in one session does not count in
// another. An unknown token changes no row and still returns ok.
Result<void> PgDatabase::MarkDeleteConfirmed(std::string_view token) {
  return InTransaction<void>("deletion check", [&](pqxx::dbtransaction& tx) -> Result<void> {
    tx.exec_params("UPDATE sessions SET delete_confirmed_at = $1 WHERE token_hash = $2",
                   EpochSeconds(Now()), TokenDigest(token));
    return Ok();
  });
}

Result<bool> PgDatabase::DeleteConfirmed(std::string_view token, int64_t player_id) {
  return DeleteConfirmedBy("token_hash", token, player_id);
}

Result<bool> PgDatabase::DeleteConfirmedOnLink(std::string_view link_token, int64_t player_id) {
  return DeleteConfirmedBy("link_hash", link_token, player_id);
}

// True while a confirmation stamped by MarkDeleteConfirmed is recent and its session is alive and
// belongs to player_id. The edge counts: were the window 300 seconds and now 1000, a stamp of 700
// would pass and one of 699 would not. As in LivePlayerBy, column has to be a fixed string.
Result<bool> PgDatabase::DeleteConfirmedBy(const char* column, std::string_view token,
                                           int64_t player_id) {
  const int64_t now = EpochSeconds(Now());
  return InTransaction<bool>("deletion check", [&](pqxx::dbtransaction& tx) -> Result<bool> {
    return !tx.exec_params(std::string("SELECT 1 FROM sessions WHERE ") + column +
                               " = $1 AND player_id = $2 AND expires_at > $3 AND "
                               "delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= $4",
                           TokenDigest(token), player_id, now, now - kDeleteConfirmWindowS)
                .empty();
  });
}

// Ties a device to the first player who signs in on it. kRefused means that it belongs to somebody
// else; an empty id, one that is too long or a player at the device limit gives kOk without a
// binding, so sign-in goes on. A first binding may also pay the player's referrer.
Result<DeviceOutcome> PgDatabase::BindDevice(std::string_view device_id, int64_t player_id) {
  if (device_id.empty()) return DeviceOutcome::kOk;
  if (device_id.size() > kMaxDeviceIdBytes) {
    spdlog::warn("db: a device id of {} bytes from player {} is not bound", device_id.size(),
                 player_id);
    return DeviceOutcome::kOk;
  }
  // A referral credit belongs to the current period: a draw that is due runs
  // first, but only when the binding may credit one.
  PD_TRY_ASSIGN(
      bool may_credit, InTransaction<bool>("device", [&](pqxx::dbtransaction& tx) -> Result<bool> {
        return IsDeviceDigest(device_id) &&
               !tx.exec_params("SELECT 1 FROM players WHERE id = $1 AND referral_pending = 1",
                               player_id)
                    .empty();
      }));
  if (may_credit) PD_TRY(RunDueDraws());
  return InTransaction<DeviceOutcome>(
      "device", [&](pqxx::dbtransaction& tx) -> Result<DeviceOutcome> {
        const std::string id(device_id);
        pqxx::result owner =
            tx.exec_params("SELECT player_id FROM devices WHERE device_id = $1", id);
        if (!owner.empty())
          return Int(owner[0][0]) == player_id ? DeviceOutcome::kOk : DeviceOutcome::kRefused;
        pqxx::result count =
            tx.exec_params("SELECT COUNT(*) FROM devices WHERE player_id = $1", player_id);
        // Only a device not yet bound gets here, so a player at the limit can go on using the
        // devices already bound.
        if (Int(count[0][0]) >= options_.rules.max_devices_per_player) {
          spdlog::warn("db: player {} already has {} devices; a further one is not bound",
                       player_id, Int(count[0][0]));
          return DeviceOutcome::kOk;
        }
        pqxx::result pending = tx.exec_params(
            "SELECT COALESCE(referrer_id, 0) FROM players WHERE id = $1 AND referral_pending = 1",
            player_id);
        // Three cases share this number: -1 means no credit is due, 0 means one is pending but the
        // referrer's account is gone, and a positive value is the referrer to credit. An id that
        // is not a device digest can be bound but earns nobody a credit.
        const int64_t referrer =
            !pending.empty() && IsDeviceDigest(device_id) ? Int(pending[0][0]) : -1;
        // Selecting from players makes the insert add nothing for a removed player, where plain
        // values would fail on the foreign key. ON CONFLICT covers another transaction binding the
        // same device; both cases show up as no affected row.
        pqxx::result inserted = tx.exec_params(
            "INSERT INTO devices(device_id, player_id, bound_at) SELECT $1, id, $3 FROM players "
            "WHERE id = $2 "
            "ON CONFLICT DO NOTHING",
            id, player_id, EpochSeconds(Now()));
        if (inserted.affected_rows() == 0) {
          // Another process bound it a moment ago (or the player is gone).
          pqxx::result now_owner =
              tx.exec_params("SELECT player_id FROM devices WHERE device_id = $1", id);
          if (!now_owner.empty() && Int(now_owner[0][0]) != player_id)
            return DeviceOutcome::kRefused;
          return DeviceOutcome::kOk;
        }
        // Reached only if this call made the binding, so signing in again on a bound device pays
        // nothing. Being in the same transaction, the binding and the credit are stored together
        // or not at all.
        if (referrer >= 0) PD_TRY(CreditReferrer(tx, player_id, referrer));
        return DeviceOutcome::kOk;
      });
}

// Settles a pending referral inside the caller's transaction. The mark is cleared even if the
// referrer is gone, so the matter does not come up again at the next device.
Result<void> PgDatabase::CreditReferrer(pqxx::dbtransaction& tx, int64_t referred_id,
                                        int64_t referrer) {
  tx.exec_params("UPDATE players SET referral_pending = 0 WHERE id = $1", referred_id);
  if (referrer == 0) return Ok();  // the referrer's account is gone
  // Without a counters row the ticket update below would match nothing and the credit would miss
  // the draw.
  PD_TRY(EnsureCounters(tx, referrer));
  const auto tickets = static_cast<int64_t>(options_.rules.referral_tickets);
  // The players row keeps totals that no draw resets, while the counters row holds the tickets
  // that take part in the current period's draw; the credit goes into both.
  tx.exec_params(
      "UPDATE players SET referrals = referrals + 1, referral_tickets = referral_tickets + $1 "
      "WHERE id = $2",
      tickets, referrer);
  tx.exec_params("UPDATE counters SET tickets = tickets + $1 WHERE player_id = $2", tickets,
                 referrer);
  spdlog::info("db: player {} signed in on a device of its own; its referrer {} credited",
               referred_id, referrer);
  return Ok();
}

// Gives the player a counters row for the current period if there is none. An existing row is left
// as it is, even with an ended period, so callers run RunDueDraws first to have such rows moved
// on.
Result<void> PgDatabase::EnsureCounters(pqxx::dbtransaction& tx, int64_t player_id) {
  // Nothing for a player who is gone: the counters of nobody are zero.
  tx.exec_params(
      "INSERT INTO counters(player_id, period) SELECT id, $2 FROM players WHERE id = $1 ON "
      "CONFLICT DO NOTHING",
      player_id, CurrentPeriod());
  return Ok();
}

Result<Counters> PgDatabase::GetCounters(int64_t player_id) {
  // Draws come first, as otherwise the counts of an ended period could be shown as the current
  // ones.
  PD_TRY(RunDueDraws());
  return InTransaction<Counters>("counters", [&](pqxx::dbtransaction& tx) -> Result<Counters> {
    PD_TRY(EnsureCounters(tx, player_id));
    pqxx::result r = tx.exec_params(
        "SELECT tickets, audio, video, first_login, easy, medium, hard FROM counters WHERE "
        "player_id = $1",
        player_id);
    Counters c;
    if (!r.empty()) {
      c = Counters{Int(r[0][0]), Int(r[0][1]), Int(r[0][2]), Int(r[0][3]),
                   Int(r[0][4]), Int(r[0][5]), Int(r[0][6])};
    }
    return c;
  });
}

// The flag returns to 0 when a period is drawn, so it is set anew in each period. A player without
// a counters row is not given one here.
Result<void> PgDatabase::MarkFirstLoginSeen(int64_t player_id) {
  return InTransaction<void>("first login", [&](pqxx::dbtransaction& tx) -> Result<void> {
    tx.exec_params("UPDATE counters SET first_login = 1 WHERE player_id = $1", player_id);
    return Ok();
  });
}

// Counts one advert and one ticket while the player is below maximum for that kind, and sets
// tickets to the resulting count. A repeated award_id gets the outcome noted for the first report
// and is not counted again; an empty award_id is counted without that check. If an error is
// returned, tickets should not be relied on.
Result<AwardOutcome> PgDatabase::AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                             int64_t& tickets, std::string_view award_id) {
  PD_TRY(RunDueDraws());
  return InTransaction<AwardOutcome>(
      "advert award", [&](pqxx::dbtransaction& tx) -> Result<AwardOutcome> {
        PD_TRY(EnsureCounters(tx, player_id));
        auto read_tickets = [&] {
          pqxx::result r =
              tx.exec_params("SELECT tickets FROM counters WHERE player_id = $1", player_id);
          tickets = r.empty() ? 0 : Int(r[0][0]);
        };
        const std::string id(award_id);
        if (!id.empty()) {
          // The counters row, locked, orders reports of one award arriving at once
          // over both doors (or from two processes): the second finds the first's note.
          tx.exec_params("SELECT 1 FROM counters WHERE player_id = $1 FOR UPDATE", player_id);
          pqxx::result seen = tx.exec_params(
              "SELECT credited FROM advert_awards WHERE player_id = $1 AND award_id = $2",
              player_id, id);
          if (!seen.empty()) {
            // Set on this path too, so a client that repeats a report still learns its present
            // count.
            read_tickets();
            return Int(seen[0][0]) != 0 ? AwardOutcome::kAlreadyCounted
                                        : AwardOutcome::kLimitReached;
          }
        }
        const char* sql = kind == AdvertKind::kAudio
                              ? "UPDATE counters SET audio = audio + 1, tickets = tickets + 1 "
                                "WHERE player_id = $1 AND audio < $2"
                              : "UPDATE counters SET video = video + 1, tickets = tickets + 1 "
                                "WHERE player_id = $1 AND video < $2";
        // The limit is part of the update, so parallel awards cannot pass it. With a maximum of 5,
        // a count of 4 goes to 5 and the next award matches no row. A removed player has no row
        // either and gets kLimitReached.
        const bool awarded = tx.exec_params(sql, player_id, maximum).affected_rows() > 0;
        // Refusals are noted as well, with credited 0, so a repeated report stays refused even if
        // the maximum has been raised in between.
        if (!id.empty()) {
          tx.exec_params(
              "INSERT INTO advert_awards(player_id, award_id, kind, credited, created_at) "
              "SELECT id, $2, $3, $4, $5 FROM players WHERE id = $1",
              player_id, id, std::string(kind == AdvertKind::kAudio ? "audio" : "video"),
              int64_t{awarded ? 1 : 0}, EpochSeconds(Now()));
        }
        read_tickets();
        return awarded ? AwardOutcome::kAwarded : AwardOutcome::kLimitReached;
      });
}

// Returns the current period's three puzzles, generating and storing those that are missing. What
// it returns is read back from the database, never taken straight from the generator, so processes
// that generate at the same time end up with the same set.
Result<std::array<Puzzle, 3>> PgDatabase::PeriodPuzzles() {
  constexpr Difficulty kAll[3] = {Difficulty::kEasy, Difficulty::kMedium, Difficulty::kHard};
  // Read once, so loading, generating and storing stay with one period even if it ends midway.
  const int64_t period = CurrentPeriod();
  std::array<Puzzle, 3> out;
  bool have[3] = {false, false, false};
  auto load = [&]() -> Result<bool> {
    return InTransaction<bool>("puzzles", [&](pqxx::dbtransaction& tx) -> Result<bool> {
      for (const auto& row : tx.exec_params(
               "SELECT difficulty, givens, solution FROM puzzles WHERE period = $1", period)) {
        auto d = ParseDifficulty(Text(row[0]));
        auto g = GridFromDigits(Text(row[1]));
        auto s = GridFromDigits(Text(row[2]));
        // An unreadable row counts as missing. Since the insert below does not replace an existing
        // row, such a period ends in the error at the bottom rather than in a puzzle that changes
        // while people are solving it.
        if (!d || !g || !s) continue;
        // out and have are indexed by the enumerator's value, so the three difficulties have to be
        // numbered 0 to 2.
        out[static_cast<int>(*d)] = Puzzle{*g, *s};
        have[static_cast<int>(*d)] = true;
      }
      return have[0] && have[1] && have[2];
    });
  };
  PD_TRY_ASSIGN(bool complete, load());
  if (complete) return out;
  // One generation at a time in this process; another process may generate as
  // well, and the first set stored stays.
  std::lock_guard generating(generate_mutex_);
  // Loaded again under the mutex: a thread that waited here usually finds the set stored by the
  // one before it and need not generate.
  PD_TRY_ASSIGN(complete, load());
  if (complete) return out;
  for (Difficulty d : kAll) {
    if (have[static_cast<int>(d)]) continue;
    // Generation runs outside a transaction, so no connection is tied up while it works.
    // puzzle_random, when set, replaces the general random source for puzzles.
    Puzzle p = GeneratePuzzle(
        d, options_.rules.puzzle_random ? options_.rules.puzzle_random : options_.rules.random);
    PD_TRY(InTransaction<void>("puzzles", [&](pqxx::dbtransaction& tx) -> Result<void> {
      tx.exec_params(
          "INSERT INTO puzzles(period, difficulty, givens, solution) VALUES($1, $2, $3, $4) ON "
          "CONFLICT DO NOTHING",
          period, std::string(DifficultyName(d)), GridToDigits(p.givens), GridToDigits(p.solution));
      return Ok();
    }));
  }
  PD_TRY_ASSIGN(complete, load());
  if (complete) return out;
  return Fail("db: the puzzles of period " + std::to_string(period) + " are stored damaged");
}

// Checks an answer against the stored solution and pays a ticket for the first correct one per
// difficulty and period. Wrong answers can be followed by further tries.
Result<SubmitOutcome> PgDatabase::SubmitPuzzle(int64_t player_id, Difficulty d, const Grid& cells) {
  PD_TRY_ASSIGN(auto puzzles, PeriodPuzzles());
  const Puzzle& p = puzzles[static_cast<int>(d)];
  const bool correct = cells == p.solution && IsSolvedGrid(cells);
  PD_TRY(RunDueDraws());
  return InTransaction<
      SubmitOutcome>("puzzle submission", [&](pqxx::dbtransaction& tx) -> Result<SubmitOutcome> {
    PD_TRY(EnsureCounters(tx, player_id));
    const int64_t period = CurrentPeriod();
    const std::string difficulty(DifficultyName(d));
    pqxx::result kept = tx.exec_params(
        "SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = $1 AND period = $2 AND "
        "difficulty = $3",
        player_id, period, difficulty);
    // Bounds the stored history, not the number of tries: past the limit an answer is still judged
    // and can still earn its ticket, it just leaves no row.
    if (Int(kept[0][0]) < options_.rules.max_submissions_kept) {
      tx.exec_params(
          "INSERT INTO puzzle_submissions(player_id, period, difficulty, correct, submitted_at) "
          "SELECT id, $2, $3, $4, $5 FROM players WHERE id = $1",
          player_id, period, difficulty, int64_t{correct ? 1 : 0}, EpochSeconds(Now()));
    }
    if (!correct) return SubmitOutcome::kWrong;
    // No row changes if the flag is already set; a player without a counters row, because the
    // account is gone, is answered the same way.
    if (tx.exec_params(SolveStatement(d), player_id).affected_rows() == 0)
      return SubmitOutcome::kAlreadySolved;
    return SubmitOutcome::kCorrect;
  });
}

// Counts stored submissions, right and wrong, of the current period. SubmitPuzzle stops storing at
// max_submissions_kept, so the number of actual tries can be higher.
Result<int64_t> PgDatabase::SubmissionCount(int64_t player_id, Difficulty d) {
  return InTransaction<int64_t>(
      "puzzle submissions", [&](pqxx::dbtransaction& tx) -> Result<int64_t> {
        return Int(
            tx.exec_params("SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = $1 AND "
                           "period = $2 AND difficulty = $3",
                           player_id, CurrentPeriod(), std::string(DifficultyName(d)))[0][0]);
      });
}

// Stores a message and returns the complete record, with the author's name read in the same
// transaction. An unknown or banned player gets an empty optional, which is a refusal and not an
// error.
Result<std::optional<ChatRecord>> PgDatabase::PostChat(int64_t player_id, std::string_view text) {
  return InTransaction<std::optional<
      ChatRecord>>("chat post", [&](pqxx::dbtransaction& tx) -> Result<std::optional<ChatRecord>> {
    pqxx::result who =
        tx.exec_params("SELECT display_name, banned FROM players WHERE id = $1", player_id);
    if (who.empty() || Int(who[0][1]) != 0) return std::optional<ChatRecord>();
    ChatRecord r{0, EpochSeconds(Now()), player_id, Text(who[0][0]), std::string(text)};
    r.id = Int(tx.exec_params(
        "INSERT INTO chat_messages(player_id, created_at, text) VALUES($1, $2, $3) RETURNING id",
        player_id, r.created_at, r.text)[0][0]);
    return std::optional<ChatRecord>(std::move(r));
  });
}

// Newest first, without deleted messages, those of banned authors and those of authors the viewer
// has blocked. A ban therefore hides the author's older messages too, though their rows stay
// unmarked. NOT IN is sound here because blocked_id cannot be NULL; a NULL in the list would hide
// everything.
Result<std::vector<ChatRecord>> PgDatabase::RecentChat(int64_t viewer_id, int limit) {
  return InTransaction<std::vector<ChatRecord>>("chat feed", [&](pqxx::dbtransaction& tx) {
    std::vector<ChatRecord> out;
    for (const auto& row : tx.exec_params(
             "SELECT m.id, m.created_at, m.player_id, p.display_name, m.text FROM chat_messages m "
             "JOIN players p ON p.id = m.player_id WHERE m.deleted = 0 AND p.banned = 0 AND "
             "m.player_id NOT IN "
             "(SELECT blocked_id FROM chat_blocks WHERE blocker_id = $1) ORDER BY m.id DESC LIMIT "
             "$2",
             viewer_id, static_cast<int64_t>(limit))) {
      out.push_back(ChatRecord{Int(row[0]), Int(row[1]), Int(row[2]), Text(row[3]), Text(row[4])});
    }
    return Result<std::vector<ChatRecord>>(std::move(out));
  });
}

// The key on message and reporter keeps one report per person; a repeated one changes nothing and
// also gets kDone. Deleted messages still have a row and can be reported.
Result<ModerationOutcome> PgDatabase::ReportChat(int64_t reporter_id, int64_t message_id) {
  return InTransaction<ModerationOutcome>(
      "chat report", [&](pqxx::dbtransaction& tx) -> Result<ModerationOutcome> {
        if (tx.exec_params("SELECT 1 FROM chat_messages WHERE id = $1", message_id).empty()) {
          return ModerationOutcome::kNoMessage;
        }
        tx.exec_params(
            "INSERT INTO chat_reports(message_id, reporter_id, created_at) SELECT $1, id, $3 FROM "
            "players WHERE id = $2 "
            "ON CONFLICT DO NOTHING",
            message_id, reporter_id, EpochSeconds(Now()));
        return ModerationOutcome::kDone;
      });
}

// Blocks by message, looking up its author, so the caller needs no player id. Blocking the same
// author again through another message is harmless and gives kDone.
Result<ModerationOutcome> PgDatabase::BlockAuthor(int64_t blocker_id, int64_t message_id) {
  return InTransaction<ModerationOutcome>(
      "chat block", [&](pqxx::dbtransaction& tx) -> Result<ModerationOutcome> {
        pqxx::result author =
            tx.exec_params("SELECT player_id FROM chat_messages WHERE id = $1", message_id);
        if (author.empty()) return ModerationOutcome::kNoMessage;
        const int64_t blocked = Int(author[0][0]);
        if (blocked == blocker_id) return ModerationOutcome::kNotAllowed;
        tx.exec_params(
            "INSERT INTO chat_blocks(blocker_id, blocked_id, created_at) SELECT id, $2, $3 FROM "
            "players WHERE id = $1 "
            "ON CONFLICT DO NOTHING",
            blocker_id, blocked, EpochSeconds(Now()));
        return ModerationOutcome::kDone;
      });
}

// Marks the message rather than removing it, so its text, its reports and the moderator's id are
// kept. kNoMessage covers both an unknown id and a message that is already deleted.
Result<ModerationOutcome> PgDatabase::DeleteChat(int64_t moderator_id, int64_t message_id) {
  return InTransaction<ModerationOutcome>(
      "chat delete", [&](pqxx::dbtransaction& tx) -> Result<ModerationOutcome> {
        pqxx::result mod = tx.exec_params("SELECT admin FROM players WHERE id = $1", moderator_id);
        // The right is read from the database on each call, so a withdrawn admin flag takes effect
        // at once.
        if (mod.empty() || Int(mod[0][0]) != 1) return ModerationOutcome::kNotAllowed;
        return tx.exec_params(
                     "UPDATE chat_messages SET deleted = 1, deleted_by = $1 WHERE id = $2 AND "
                     "deleted = 0",
                     moderator_id, message_id)
                           .affected_rows() > 0
                   ? ModerationOutcome::kDone
                   : ModerationOutcome::kNoMessage;
      });
}

Result<ModerationOutcome> PgDatabase::BanAuthor(int64_t moderator_id, int64_t message_id) {
  return InTransaction<ModerationOutcome>(
      "chat ban", [&](pqxx::dbtransaction& tx) -> Result<ModerationOutcome> {
        pqxx::result mod = tx.exec_params("SELECT admin FROM players WHERE id = $1", moderator_id);
        if (mod.empty() || Int(mod[0][0]) != 1) return ModerationOutcome::kNotAllowed;
        pqxx::result author =
            tx.exec_params("SELECT player_id FROM chat_messages WHERE id = $1", message_id);
        if (author.empty()) return ModerationOutcome::kNoMessage;
        const int64_t banned = Int(author[0][0]);
        if (banned == moderator_id) return ModerationOutcome::kNotAllowed;
        // The condition leaves admins unbanned: for such an author the message below is still
        // deleted and the answer is kDone.
        tx.exec_params("UPDATE players SET banned = 1 WHERE id = $1 AND admin = 0", banned);
        tx.exec_params("UPDATE chat_messages SET deleted = 1, deleted_by = $1 WHERE id = $2",
                       moderator_id, message_id);
        return ModerationOutcome::kDone;
      });
}

// An unknown id counts as deleted, which is right for messages that went with a removed account,
// as their rows no longer exist.
Result<bool> PgDatabase::IsMessageDeleted(int64_t message_id) {
  return InTransaction<bool>("chat message", [&](pqxx::dbtransaction& tx) -> Result<bool> {
    pqxx::result r = tx.exec_params("SELECT deleted FROM chat_messages WHERE id = $1", message_id);
    return r.empty() || Int(r[0][0]) != 0;
  });
}

// The reverse of the list used in RecentChat: the players who should not see this author. The
// index chat_blocks_blocked serves it, as the primary key begins with the blocker.
Result<std::vector<int64_t>> PgDatabase::BlockersOf(int64_t author_id) {
  return InTransaction<std::vector<int64_t>>("chat blocks", [&](pqxx::dbtransaction& tx) {
    std::vector<int64_t> out;
    for (const auto& row :
         tx.exec_params("SELECT blocker_id FROM chat_blocks WHERE blocked_id = $1", author_id)) {
      out.push_back(Int(row[0]));
    }
    return Result<std::vector<int64_t>>(std::move(out));
  });
}

// Players with no tickets are left out. Equal counts are ordered by name without regard to ASCII
// case, and the outer "C" collation makes that a plain byte order, the same whatever locale the
// database has.
Result<std::vector<LeaderRow>> PgDatabase::Leaderboard(int limit) {
  PD_TRY(RunDueDraws());
  return InTransaction<std::vector<LeaderRow>>("leaderboard", [&](pqxx::dbtransaction& tx) {
    std::vector<LeaderRow> out;
    for (const auto& row : tx.exec_params("SELECT c.tickets, p.display_name FROM counters c JOIN "
                                          "players p ON p.id = c.player_id "
                                          "WHERE c.period = $1 AND c.tickets > 0 "
                                          "ORDER BY c.tickets DESC, lower(p.display_name COLLATE "
                                          "\"C\") COLLATE \"C\" ASC LIMIT $2",
                                          CurrentPeriod(), static_cast<int64_t>(limit))) {
      out.push_back(LeaderRow{Int(row[0]), Text(row[1])});
    }
    return Result<std::vector<LeaderRow>>(std::move(out));
  });
}

Result<std::vector<DrawResult>> PgDatabase::Results(int limit) {
  PD_TRY(RunDueDraws());
  return InTransaction<std::vector<DrawResult>>("results", [&](pqxx::dbtransaction& tx) {
    std::vector<DrawResult> out;
    for (const auto& row :
         tx.exec_params("SELECT " PD_PG_DRAW_COLUMNS " FROM draws ORDER BY period DESC LIMIT $1",
                        static_cast<int64_t>(limit))) {
      out.push_back(ReadDraw(row));
    }
    return Result<std::vector<DrawResult>>(std::move(out));
  });
}

// Stores a result without a seed, commitment or table, with the period's end as the time of the
// draw ($1 is used twice). An existing row for the period stays. DrawPeriod takes a period
// recorded this way as drawn and only moves its counters on, and ExportDraw has nothing to give
// for it.
Result<void> PgDatabase::RecordDraw(const DrawResult& r) {
  return InTransaction<void>("draw record", [&](pqxx::dbtransaction& tx) -> Result<void> {
    tx.exec_params(
        "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
        "total_tickets) "
        "VALUES($1, $1, NULLIF($2, 0), $3, $4, $5, $6) ON CONFLICT DO NOTHING",
        r.period, r.winner_id, r.winner_name, r.prize, r.winner_tickets, r.total_tickets);
    return Ok();
  });
}

// Returns the seed of a period, making and storing it on first use. Once stored it is not
// replaced, so the commitment shown during the period belongs to the seed the draw uses later. It
// is stored sealed under seed_key, so opening it takes the same key.
Result<DrawSeed> PgDatabase::PeriodSeed(pqxx::dbtransaction& tx, int64_t period) {
  auto read = [&]() -> std::optional<std::string> {
    pqxx::result r = tx.exec_params("SELECT sealed_seed FROM draw_seeds WHERE period = $1", period);
    return r.empty() ? std::nullopt : std::optional<std::string>(Text(r[0][0]));
  };
  std::optional<std::string> sealed = read();
  if (!sealed) {
    // Another process may make one at the same moment: the first row stays.
    const DrawSeed seed = options_.rules.draw_seed();
    tx.exec_params(
        "INSERT INTO draw_seeds(period, commitment, sealed_seed, created_at) VALUES($1, $2, $3, "
        "$4) "
        "ON CONFLICT DO NOTHING",
        period, Commitment(seed), SealSeed(seed, options_.rules.seed_key), EpochSeconds(Now()));
    // Read again instead of using the seed just made: if another process was first, the insert did
    // nothing and its seed is the one that counts.
    sealed = read();
    if (!sealed)
      return Fail("db: the seed of period " + std::to_string(period) + " could not be stored");
  }
  return OpenSeed(*sealed, options_.rules.seed_key);
}

// Draws each ended period that still has counters and returns how many draws this call made
// itself. Having no timer, it depends on being called by the operations that deal with tickets,
// outside any transaction.
Result<int> PgDatabase::RunDueDraws() {
  const int64_t now = EpochSeconds(Now());
  PD_TRY_ASSIGN(
      std::vector<int64_t> due,
      InTransaction<std::vector<int64_t>>("due draws", [&](pqxx::dbtransaction& tx) {
        std::vector<int64_t> periods;
        // A period is numbered by its last moment, so it is due once now reaches it: period 1000
        // is due at 1000 but not at 999. Oldest first, and an error stops the loop, so a later
        // period is not drawn before an earlier one that failed.
        for (const auto& row : tx.exec_params(
                 "SELECT DISTINCT period FROM counters WHERE period <= $1 ORDER BY period", now)) {
          periods.push_back(Int(row[0]));
        }
        return Result<std::vector<int64_t>>(std::move(periods));
      }));
  int drawn = 0;
  for (int64_t period : due) {
    auto done = DrawPeriod(period, now);
    if (!done.ok()) {
      Error e = std::move(done).error();
      e.message = "the draw of period " + std::to_string(period) +
                  " failed and will be tried again: " + e.message;
      return e;
    }
    if (done.value()) ++drawn;
  }
  const int64_t current = PeriodEnd(now);
  // Makes the current period's seed ahead of need, once per period in this process. A failure is
  // only logged, as the counters can do without it, and PeriodSeed makes a missing seed when a
  // commitment or the draw asks for one.
  std::lock_guard lock(seeded_mutex_);
  if (seeded_period_ != current) {
    auto seeded = InTransaction<void>("seed", [&](pqxx::dbtransaction& tx) -> Result<void> {
      PD_TRY(PeriodSeed(tx, current));
      return Ok();
    });
    if (!seeded.ok())
      spdlog::error("draw: no seed for period {}: {}", current, seeded.error().message);
    seeded_period_ = current;
  }
  return drawn;
}

// Draws one period and returns true if this call did it, false if it was drawn before. The result,
// its seed, the list of entries and the counter reset are one transaction, so after a failure the
// tickets are still there for another try.
Result<bool> PgDatabase::DrawPeriod(int64_t period, int64_t now) {
  const int64_t current = PeriodEnd(now);
  // Lives outside the transaction so that the log lines at the end, written after the commit,
  // report only draws that were really stored.
  DrawResult r;
  PD_TRY_ASSIGN(
      bool drew, InTransaction<bool>("draw", [&](pqxx::dbtransaction& tx) -> Result<bool> {
        // One draw at a time across every process on the database; the second to
        // get here finds the period's row and only sees the counters moved on.
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kDrawLock);
        const char* reset =
            "UPDATE counters SET period = $1, tickets = 0, audio = 0, video = 0, first_login = 0, "
            "easy = 0, medium = 0, "
            "hard = 0 WHERE period = $2";
        if (!tx.exec_params("SELECT 1 FROM draws WHERE period = $1", period).empty()) {
          // Counters can still carry a period that is already drawn, for example one stored by
          // RecordDraw. Moving them on matters, since RunDueDraws would otherwise find the period
          // due on each call.
          tx.exec_params(reset, current, period);
          return false;
        }
        // The order by player id is part of the draw: WinningRow gives a position in this table
        // and TableDigest covers it, so ExportDraw has to list the entries in the same order.
        // names runs parallel to table.
        std::vector<DrawEntry> table;
        std::vector<std::string> names;
        int64_t total = 0;
        for (const auto& row :
             tx.exec_params("SELECT c.player_id, c.tickets, p.display_name FROM counters c JOIN "
                            "players p ON p.id = c.player_id "
                            "WHERE c.period = $1 AND c.tickets > 0 ORDER BY c.player_id",
                            period)) {
          table.push_back(DrawEntry{Int(row[0]), Int(row[1])});
          names.push_back(Text(row[2]));
          total += Int(row[1]);
        }
        PD_TRY_ASSIGN(DrawSeed seed, PeriodSeed(tx, period));
        PD_TRY_ASSIGN(std::optional<size_t> winner, WinningRow(seed, table));
        r.period = period;
        r.prize = options_.rules.prize_money;
        r.total_tickets = total;
        if (winner) {
          r.winner_id = table[*winner].player_id;
          r.winner_name = names[*winner];
          r.winner_tickets = table[*winner].tickets;
        }
        // The seed is stored in the open only now that the period is over, so that the draw can be
        // checked against the commitment. The name and ticket counts are copies, which later
        // renames, removals and resets do not touch.
        tx.exec_params(
            "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
            "total_tickets, seed, "
            "commitment, table_digest) VALUES($1, $2, NULLIF($3, 0), $4, $5, $6, $7, $8, $9, $10)",
            period, now, r.winner_id, r.winner_name, r.prize, r.winner_tickets, r.total_tickets,
            Hex(seed), Commitment(seed), Hex(TableDigest(table)));
        // Copied before the reset below wipes the ticket counts, as the winner cannot be worked
        // out again without them.
        for (const DrawEntry& e : table) {
          tx.exec_params("INSERT INTO draw_entries(period, player_id, tickets) VALUES($1, $2, $3)",
                         period, e.player_id, e.tickets);
        }
        // Covers rows with no tickets as well, which the table above leaves out; if they kept the
        // old period, it would stay due.
        tx.exec_params(reset, current, period);
        // Every player starts the new period with first_login 0, so that each client
        // clears its local puzzle progress.
        tx.exec("UPDATE counters SET first_login = 0");
        return true;
      }));
  if (drew && r.winner_id) {
    spdlog::info("draw: period {} won by player {} with {} of {} tickets", period, r.winner_id,
                 r.winner_tickets, r.total_tickets);
  } else if (drew) {
    spdlog::info("draw: period {} had no tickets; no winner", period);
  }
  return drew;
}

// Gives the digest that binds the store to its seed before the draw, and not the seed itself.
// PeriodSeed is called for its effect of making sure that the row exists.
Result<PeriodCommitment> PgDatabase::CurrentCommitment() {
  PD_TRY(RunDueDraws());
  const int64_t period = CurrentPeriod();
  return InTransaction<PeriodCommitment>(
      "commitment", [&](pqxx::dbtransaction& tx) -> Result<PeriodCommitment> {
        PD_TRY(PeriodSeed(tx, period));
        pqxx::result r =
            tx.exec_params("SELECT commitment FROM draw_seeds WHERE period = $1", period);
        if (r.empty())
          return Fail("db: the seed of period " + std::to_string(period) + " vanished");
        return PeriodCommitment{period, Text(r[0][0])};
      });
}

// Only looks up what is stored; unlike Results it does not run due draws, so a period that has
// just ended may not be found yet.
Result<std::optional<DrawResult>> PgDatabase::FindDraw(int64_t period) {
  return InTransaction<std::optional<DrawResult>>("draw", [&](pqxx::dbtransaction& tx) {
    pqxx::result r =
        tx.exec_params("SELECT " PD_PG_DRAW_COLUMNS " FROM draws WHERE period = $1", period);
    return Result<std::optional<DrawResult>>(r.empty() ? std::nullopt
                                                       : std::optional<DrawResult>(ReadDraw(r[0])));
  });
}

// Collects what is needed to repeat a draw: commitment, seed, winner and the entries in the order
// DrawPeriod used. It gives nothing for a period not yet drawn, so a live seed is not handed out,
// nor for one recorded without a seed. Entries of removed players are still listed, which keeps
// the table equal to the one drawn from.
Result<std::optional<DrawExport>> PgDatabase::ExportDraw(int64_t period) {
  PD_TRY_ASSIGN(std::optional<DrawResult> draw, FindDraw(period));
  if (!draw || draw->seed.empty()) return std::optional<DrawExport>();
  DrawExport e{period, draw->commitment, draw->seed, draw->winner_id, {}};
  PD_TRY(InTransaction<void>("draw export", [&](pqxx::dbtransaction& tx) -> Result<void> {
    for (const auto& row : tx.exec_params(
             "SELECT player_id, tickets FROM draw_entries WHERE period = $1 ORDER BY player_id",
             period)) {
      e.table.push_back(DrawEntry{Int(row[0]), Int(row[1])});
    }
    return Ok();
  }));
  return std::optional<DrawExport>(std::move(e));
}

}  // namespace pd::devserver
