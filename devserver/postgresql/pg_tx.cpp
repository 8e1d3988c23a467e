#include "devserver/postgresql/pg_tx.h"

#include "devserver/postgresql/pg_steps.h"

namespace pd::devserver::postgresql {

using namespace steps;
using store::AdvertKind;
using store::TokenKind;

namespace {

// One remaking of the names' keys at a time across processes (any fixed number;
// one per purpose, beside the schema's and the draw's).
constexpr int64_t kNameKeysLock = 0x7072697a65647203;  // "prizedr" 3

#define PD_PG_PLAYER_COLUMNS \
  "id, email, display_name, ref_code, referrals, referral_tickets, admin, banned"

std::optional<store::PlayerRow> ReadPlayer(const pqxx::result& r) {
  if (r.empty()) return std::nullopt;
  const auto& row = r[0];
  return store::PlayerRow{Int(row[0]), Text(row[1]), Text(row[2]),     Int(row[3]),
                          Int(row[4]), Int(row[5]),  Int(row[6]) != 0, Int(row[7]) != 0};
}

// The fixed statements of each session look-up, by the digest they name.
const char* LiveSessionSql(TokenKind kind) {
  return kind == TokenKind::kSession
             ? "SELECT player_id FROM sessions WHERE token_hash = $1 AND expires_at > $2"
             : "SELECT player_id FROM sessions WHERE link_hash = $1 AND expires_at > $2";
}

const char* DeleteConfirmedSql(TokenKind kind) {
  return kind == TokenKind::kSession
             ? "SELECT 1 FROM sessions WHERE token_hash = $1 AND player_id = $2 AND expires_at > "
               "$3 "
               "AND delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= $4"
             : "SELECT 1 FROM sessions WHERE link_hash = $1 AND player_id = $2 AND expires_at > $3 "
               "AND delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= $4";
}

const char* SolveStatement(sudoku::Difficulty d) {
  switch (d) {
    case sudoku::Difficulty::kEasy:
      return "UPDATE counters SET easy = 1, tickets = tickets + 1 WHERE player_id = $1 AND easy = "
             "0";
    case sudoku::Difficulty::kMedium:
      return "UPDATE counters SET medium = 1, tickets = tickets + 1 WHERE player_id = $1 AND "
             "medium = 0";
    case sudoku::Difficulty::kHard:
      return "UPDATE counters SET hard = 1, tickets = tickets + 1 WHERE player_id = $1 AND hard = "
             "0";
  }
  return "";
}

}  // namespace

// Players.

Result<bool> PgTx::NameTaken(std::string_view key, std::string_view shown) {
  return Guard([&] {
    return !tx_.exec_params(
                   "SELECT 1 FROM players WHERE name_key = $1 OR lower(display_name "
                   "COLLATE \"C\") = lower($2 COLLATE \"C\")",
                   Str(key), Str(shown))
                .empty();
  });
}

Result<bool> PgTx::EmailTaken(std::string_view email) {
  return Guard([&] {
    return !tx_.exec_params(
                   "SELECT 1 FROM players WHERE lower(email COLLATE \"C\") = lower($1 COLLATE "
                   "\"C\")",
                   Str(email))
                .empty();
  });
}

Result<std::optional<int64_t>> PgTx::PlayerByRefCode(std::string_view code) {
  return Guard([&] {
    return FirstInt(tx_.exec_params("SELECT id FROM players WHERE ref_code::text = $1", Str(code)));
  });
}

Result<bool> PgTx::RefCodeTaken(int64_t code) {
  return Guard(
      [&] { return !tx_.exec_params("SELECT 1 FROM players WHERE ref_code = $1", code).empty(); });
}

Result<bool> PgTx::InsertPlayer(const store::NewPlayer& p) {
  return Guard([&] {
    try {
      // Two registrations may race between the check and the insert: the
      // savepoint keeps the transaction usable to tell which value was taken.
      pqxx::subtransaction insert(tx_, "register");
      insert.exec_params(
          "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, "
          "referrer_id, "
          "referral_pending, admin, created_at) VALUES($1, $2, $3, $4, $5, NULLIF($6, 0), $7, "
          "$8, $9)",
          Str(p.email), Str(p.shown_name), Str(p.name_key), Str(p.password_hash), p.ref_code,
          p.referrer_id, int64_t{p.referrer_id ? 1 : 0}, int64_t{p.admin ? 1 : 0}, p.created_at);
      insert.commit();
    } catch (const pqxx::unique_violation&) {
      return false;
    }
    return true;
  });
}

Result<std::optional<store::PlayerRow>> PgTx::PlayerByEmail(std::string_view email) {
  return Guard([&] {
    return ReadPlayer(
        tx_.exec_params("SELECT " PD_PG_PLAYER_COLUMNS
                        " FROM players WHERE lower(email COLLATE \"C\") = lower($1 COLLATE \"C\")",
                        Str(email)));
  });
}

Result<std::optional<store::PlayerRow>> PgTx::PlayerById(int64_t id) {
  return Guard([&] {
    return ReadPlayer(
        tx_.exec_params("SELECT " PD_PG_PLAYER_COLUMNS " FROM players WHERE id = $1", id));
  });
}

Result<std::optional<std::string>> PgTx::PasswordHash(int64_t player_id) {
  return Guard([&] {
    return FirstText(tx_.exec_params("SELECT password_hash FROM players WHERE id = $1", player_id));
  });
}

Result<std::vector<int64_t>> PgTx::ShownMessagesOf(int64_t player_id, int recent) {
  return Guard([&] {
    std::vector<int64_t> ids;
    for (const auto& row : tx_.exec_params("SELECT id FROM (SELECT id, player_id, deleted FROM "
                                           "chat_messages ORDER BY id DESC LIMIT $1) recent "
                                           "WHERE player_id = $2 AND deleted = 0",
                                           static_cast<int64_t>(recent), player_id)) {
      ids.push_back(Int(row[0]));
    }
    return ids;
  });
}

Result<bool> PgTx::DeletePlayer(int64_t player_id) {
  return Guard([&] {
    return tx_.exec_params("DELETE FROM players WHERE id = $1", player_id).affected_rows() > 0;
  });
}

Result<void> PgTx::LockNameKeys() {
  return Guard([&] { tx_.exec_params("SELECT pg_advisory_xact_lock($1)", kNameKeysLock); });
}

Result<std::optional<std::string>> PgTx::NameKeyForm() {
  return Guard([&] { return FirstText(tx_.exec("SELECT form FROM name_key_form")); });
}

Result<void> PgTx::SetNameKeyForm(std::string_view form) {
  return Guard([&] {
    tx_.exec("DELETE FROM name_key_form");
    tx_.exec_params("INSERT INTO name_key_form(form) VALUES($1)", Str(form));
  });
}

Result<std::vector<std::pair<int64_t, std::string>>> PgTx::PlayerNames() {
  return Guard([&] {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& row : tx_.exec("SELECT id, display_name FROM players ORDER BY id"))
      out.emplace_back(Int(row[0]), Text(row[1]));
    return out;
  });
}

Result<void> PgTx::ClearNameKeys() {
  return Guard([&] { tx_.exec("UPDATE players SET name_key = NULL"); });
}

Result<void> PgTx::SetNameKey(int64_t player_id, std::string_view key) {
  return Guard([&] {
    tx_.exec_params("UPDATE players SET name_key = $1 WHERE id = $2", Str(key), player_id);
  });
}

// Sessions.

Result<void> PgTx::DeleteExpiredSessions(int64_t now) {
  return Guard([&] { tx_.exec_params("DELETE FROM sessions WHERE expires_at <= $1", now); });
}

Result<void> PgTx::InsertSession(const store::NewSession& s) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO sessions(token_hash, player_id, created_at, expires_at, link_hash, receipts) "
        "VALUES($1, $2, $3, $4, $5, $6)",
        s.token_digest, s.player_id, s.created_at, s.expires_at, s.link_digest,
        int64_t{s.receipts ? 1 : 0});
  });
}

Result<void> PgTx::TrimSessions(int64_t player_id, int keep) {
  return Guard([&] {
    tx_.exec_params(
        "DELETE FROM sessions WHERE player_id = $1 AND id NOT IN "
        "(SELECT id FROM sessions WHERE player_id = $1 ORDER BY id DESC LIMIT $2)",
        player_id, static_cast<int64_t>(keep));
  });
}

Result<std::optional<int64_t>> PgTx::LiveSessionPlayer(TokenKind kind, std::string_view digest,
                                                       int64_t now) {
  return Guard([&] { return FirstInt(tx_.exec_params(LiveSessionSql(kind), Str(digest), now)); });
}

Result<bool> PgTx::ReceiptsAnnounced(TokenKind kind, std::string_view digest, int64_t now) {
  return Guard([&] {
    return !tx_.exec_params(
                   kind == TokenKind::kSession
                       ? "SELECT 1 FROM sessions WHERE token_hash = $1 AND expires_at > $2 AND "
                         "receipts = 1"
                       : "SELECT 1 FROM sessions WHERE link_hash = $1 AND expires_at > $2 AND "
                         "receipts = 1",
                   Str(digest), now)
                .empty();
  });
}

Result<void> PgTx::MarkDeleteConfirmed(std::string_view session_digest, int64_t now) {
  return Guard([&] {
    tx_.exec_params("UPDATE sessions SET delete_confirmed_at = $1 WHERE token_hash = $2", now,
                    Str(session_digest));
  });
}

Result<bool> PgTx::DeleteConfirmedSince(TokenKind kind, std::string_view digest, int64_t player_id,
                                        int64_t now, int64_t since) {
  return Guard([&] {
    return !tx_.exec_params(DeleteConfirmedSql(kind), Str(digest), player_id, now, since).empty();
  });
}

Result<void> PgTx::SetLinkChecks(std::string_view link_digest, int64_t player_id,
                                 const std::optional<store::LinkChecks>& passed) {
  return Guard([&] {
    if (!passed) {
      tx_.exec_params(
          "UPDATE sessions SET link_version = NULL, link_device = NULL WHERE link_hash = $1 AND "
          "player_id = $2",
          Str(link_digest), player_id);
      return;
    }
    tx_.exec_params(
        "UPDATE sessions SET link_version = $1, link_device = $2 WHERE link_hash = $3 AND "
        "player_id = $4",
        passed->version, passed->device, Str(link_digest), player_id);
  });
}

Result<std::optional<store::LinkChecks>> PgTx::ReadLinkChecks(std::string_view link_digest,
                                                              int64_t player_id, int64_t now) {
  return Guard([&] {
    pqxx::result r = tx_.exec_params(
        "SELECT link_version, link_device FROM sessions WHERE link_hash = $1 AND player_id = $2 "
        "AND expires_at > $3 AND link_version IS NOT NULL",
        Str(link_digest), player_id, now);
    if (r.empty()) return std::optional<store::LinkChecks>();
    return std::optional<store::LinkChecks>(store::LinkChecks{Text(r[0][0]), Text(r[0][1])});
  });
}

// Devices and referrals.

Result<std::optional<int64_t>> PgTx::DeviceOwner(std::string_view device_id) {
  return Guard([&] {
    return FirstInt(
        tx_.exec_params("SELECT player_id FROM devices WHERE device_id = $1", Str(device_id)));
  });
}

Result<int64_t> PgTx::DeviceCount(int64_t player_id) {
  return Guard([&] {
    return Int(
        tx_.exec_params("SELECT COUNT(*) FROM devices WHERE player_id = $1", player_id)[0][0]);
  });
}

Result<std::optional<int64_t>> PgTx::PendingReferrer(int64_t player_id) {
  return Guard([&] {
    return FirstInt(tx_.exec_params(
        "SELECT COALESCE(referrer_id, 0) FROM players WHERE id = $1 AND referral_pending = 1",
        player_id));
  });
}

Result<bool> PgTx::InsertDevice(std::string_view device_id, int64_t player_id, int64_t now) {
  return Guard([&] {
    return tx_.exec_params(
                  "INSERT INTO devices(device_id, player_id, bound_at) SELECT $1, id, $3 FROM "
                  "players WHERE id = $2 "
                  "ON CONFLICT DO NOTHING",
                  Str(device_id), player_id, now)
               .affected_rows() > 0;
  });
}

Result<void> PgTx::ClearReferralPending(int64_t player_id) {
  return Guard(
      [&] { tx_.exec_params("UPDATE players SET referral_pending = 0 WHERE id = $1", player_id); });
}

Result<std::vector<std::string>> PgTx::DevicesOf(int64_t player_id) {
  return Guard([&] {
    std::vector<std::string> out;
    for (const auto& row :
         tx_.exec_params("SELECT device_id FROM devices WHERE player_id = $1", player_id))
      out.push_back(Text(row[0]));
    return out;
  });
}

Result<void> PgTx::CreditReferral(int64_t referrer_id, int64_t tickets) {
  return Guard([&] {
    tx_.exec_params(
        "UPDATE players SET referrals = referrals + 1, referral_tickets = referral_tickets + $1 "
        "WHERE id = $2",
        tickets, referrer_id);
    tx_.exec_params(
        "UPDATE counters SET tickets = tickets + $1, referral_credits = referral_credits + 1 "
        "WHERE player_id = $2",
        tickets, referrer_id);
  });
}

Result<int64_t> PgTx::ReferralCreditsOfPeriod(int64_t player_id) {
  return Guard([&] {
    return FirstInt(tx_.exec_params("SELECT referral_credits FROM counters WHERE player_id = $1",
                                    player_id))
        .value_or(0);
  });
}

// The period's counters.

Result<void> PgTx::EnsureCounters(int64_t player_id, int64_t period) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO counters(player_id, period) SELECT id, $2 FROM players WHERE id = $1 ON "
        "CONFLICT DO NOTHING",
        player_id, period);
  });
}

Result<std::optional<store::Counters>> PgTx::ReadCounters(int64_t player_id) {
  return Guard([&] {
    pqxx::result r = tx_.exec_params(
        "SELECT tickets, audio, video, first_login, easy, medium, hard FROM counters WHERE "
        "player_id = $1",
        player_id);
    if (r.empty()) return std::optional<store::Counters>();
    return std::optional<store::Counters>(store::Counters{Int(r[0][0]), Int(r[0][1]), Int(r[0][2]),
                                                          Int(r[0][3]), Int(r[0][4]), Int(r[0][5]),
                                                          Int(r[0][6])});
  });
}

Result<void> PgTx::MarkFirstLoginSeen(int64_t player_id) {
  return Guard([&] {
    tx_.exec_params("UPDATE counters SET first_login = 1 WHERE player_id = $1", player_id);
  });
}

Result<int64_t> PgTx::Tickets(int64_t player_id) {
  return Guard([&] {
    return FirstInt(tx_.exec_params("SELECT tickets FROM counters WHERE player_id = $1", player_id))
        .value_or(0);
  });
}

Result<void> PgTx::LockCounters(int64_t player_id) {
  return Guard([&] {
    tx_.exec_params("SELECT 1 FROM counters WHERE player_id = $1 FOR UPDATE", player_id);
  });
}

Result<std::optional<bool>> PgTx::AwardCredited(int64_t player_id, std::string_view award_id) {
  return Guard([&] {
    std::optional<int64_t> credited = FirstInt(
        tx_.exec_params("SELECT credited FROM advert_awards WHERE player_id = $1 AND award_id = $2",
                        player_id, Str(award_id)));
    return credited ? std::optional<bool>(*credited != 0) : std::nullopt;
  });
}

Result<bool> PgTx::CountAdvert(int64_t player_id, AdvertKind kind, int64_t maximum) {
  const char* sql = kind == AdvertKind::kAudio
                        ? "UPDATE counters SET audio = audio + 1, tickets = tickets + 1 "
                          "WHERE player_id = $1 AND audio < $2"
                        : "UPDATE counters SET video = video + 1, tickets = tickets + 1 "
                          "WHERE player_id = $1 AND video < $2";
  return Guard([&] { return tx_.exec_params(sql, player_id, maximum).affected_rows() > 0; });
}

Result<void> PgTx::NoteAward(int64_t player_id, std::string_view award_id, AdvertKind kind,
                             bool credited, int64_t now) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO advert_awards(player_id, award_id, kind, credited, created_at) "
        "SELECT id, $2, $3, $4, $5 FROM players WHERE id = $1",
        player_id, Str(award_id), std::string(kind == AdvertKind::kAudio ? "audio" : "video"),
        int64_t{credited ? 1 : 0}, now);
  });
}

// Puzzles.

Result<std::vector<store::PuzzleRow>> PgTx::PuzzleRows(int64_t period) {
  return Guard([&] {
    std::vector<store::PuzzleRow> rows;
    for (const auto& row : tx_.exec_params(
             "SELECT difficulty, givens, solution FROM puzzles WHERE period = $1", period)) {
      rows.push_back(store::PuzzleRow{Text(row[0]), Text(row[1]), Text(row[2])});
    }
    return rows;
  });
}

Result<void> PgTx::InsertPuzzle(int64_t period, const store::PuzzleRow& row) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO puzzles(period, difficulty, givens, solution) VALUES($1, $2, $3, $4) ON "
        "CONFLICT DO NOTHING",
        period, row.difficulty, row.givens, row.solution);
  });
}

Result<int64_t> PgTx::SubmissionCount(int64_t player_id, int64_t period,
                                      std::string_view difficulty) {
  return Guard([&] {
    return Int(
        tx_.exec_params("SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = $1 AND "
                        "period = $2 AND difficulty = $3",
                        player_id, period, Str(difficulty))[0][0]);
  });
}

Result<void> PgTx::InsertSubmission(int64_t player_id, int64_t period, std::string_view difficulty,
                                    bool correct, int64_t now) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO puzzle_submissions(player_id, period, difficulty, correct, submitted_at) "
        "SELECT id, $2, $3, $4, $5 FROM players WHERE id = $1",
        player_id, period, Str(difficulty), int64_t{correct ? 1 : 0}, now);
  });
}

Result<bool> PgTx::MarkSolved(int64_t player_id, sudoku::Difficulty d) {
  return Guard([&] { return tx_.exec_params(SolveStatement(d), player_id).affected_rows() > 0; });
}

}  // namespace pd::devserver::postgresql
