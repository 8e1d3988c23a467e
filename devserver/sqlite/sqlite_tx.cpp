/*
 * Runs the SQL of the store's steps on players, sessions, devices, referrals, counters, advert
 * awards and puzzles, all on the one connection conn_. Most methods bind their arguments to a
 * fixed statement and turn its rows into a value, an optional or a bool, and errors go up to the
 * caller. Nothing here begins or commits a transaction, so steps that belong together hold
 * together only inside the caller's. Limits and once-only rules sit in the WHERE of an UPDATE,
 * whose count of changed rows says whether it took effect. EnsureCounters has to come before the
 * updates of counters, which pass over a player without a row.
 */
#include "devserver/sqlite/sqlite_tx.h"

#include <sqlite3.h>

#include "devserver/sqlite/sqlite_steps.h"

namespace pd::devserver::sqlite {

using namespace steps;
using store::AdvertKind;
using store::TokenKind;

namespace {

// The two fixed statements of each session look-up, by the digest they name.
const char* LiveSessionSql(TokenKind kind) {
  // Both digests are columns of the same sessions row, so either one finds the session. The two
  // texts take the same parameters in the same order, which lets the caller bind without knowing
  // which was chosen.
  return kind == TokenKind::kSession
             ? "SELECT player_id FROM sessions WHERE token_hash = ? AND expires_at > ?"
             : "SELECT player_id FROM sessions WHERE link_hash = ? AND expires_at > ?";
}

// Both texts bind digest, player, now and since in that order; keep them alike, because
// DeleteConfirmedSince binds once for either. A session that was never confirmed has NULL in
// delete_confirmed_at and gives no row.
const char* DeleteConfirmedSql(TokenKind kind) {
  return kind == TokenKind::kSession
             ? "SELECT 1 FROM sessions WHERE token_hash = ? AND player_id = ? AND expires_at > ? "
               "AND delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= ?"
             : "SELECT 1 FROM sessions WHERE link_hash = ? AND player_id = ? AND expires_at > ? "
               "AND delete_confirmed_at IS NOT NULL AND delete_confirmed_at >= ?";
}

// The flag is tested and set in the same UPDATE that adds the ticket, so one difficulty pays once.
// With easy = 0 and tickets = 4 the first solve leaves 1 and 5; a second finds no row with easy =
// 0 and changes nothing.
const char* SolveStatement(sudoku::Difficulty d) {
  switch (d) {
    case sudoku::Difficulty::kEasy:
      return "UPDATE counters SET easy = 1, tickets = tickets + 1 WHERE player_id = ? AND easy = 0";
    case sudoku::Difficulty::kMedium:
      return "UPDATE counters SET medium = 1, tickets = tickets + 1 WHERE player_id = ? AND medium "
             "= 0";
    case sudoku::Difficulty::kHard:
      return "UPDATE counters SET hard = 1, tickets = tickets + 1 WHERE player_id = ? AND hard = 0";
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point here when a difficulty is added without its statement.
  return "";
}

// These words are stored in advert_awards.kind, so changing one leaves the rows already written
// with the old word.
std::string_view KindText(AdvertKind kind) {
  return kind == AdvertKind::kAudio ? "audio" : "video";
}

}  // namespace

// Players.

Result<bool> SqliteTx::NameTaken(std::string_view key, std::string_view shown) {
  // Either match makes the name taken. The test on display_name still finds a player whose
  // name_key is NULL, as ClearNameKeys leaves it.
  return Exists(conn_, "SELECT 1 FROM players WHERE name_key = ? OR display_name = ?", key, shown);
}

Result<bool> SqliteTx::EmailTaken(std::string_view email) {
  return Exists(conn_, "SELECT 1 FROM players WHERE email = ?", email);
}

Result<std::optional<int64_t>> SqliteTx::PlayerByRefCode(std::string_view code) {
  // The code arrives as text and is compared as text: "42" finds ref_code 42, while "042" or "42x"
  // finds nobody instead of being read as a number.
  return FirstInt(conn_, "SELECT id FROM players WHERE CAST(ref_code AS TEXT) = ?", code);
}

Result<bool> SqliteTx::RefCodeTaken(int64_t code) {
  return Exists(conn_, "SELECT 1 FROM players WHERE ref_code = ?", code);
}

// Returns false when a unique column already holds one of the values, without saying which one, so
// the caller can choose again or refuse; any other failure is an error.
Result<bool> SqliteTx::InsertPlayer(const store::NewPlayer& p) {
  Statement ins(
      conn_,
      "INSERT INTO players(email, display_name, name_key, password_hash, ref_code, referrer_id, "
      "referral_pending, admin, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // A referrer_id of 0 means no referrer. With 42 the row gets referrer_id 42 and referral_pending
  // 1; with 0 it gets NULL and 0, so the reference never points at a player 0.
  BindAll(ins, p.email, p.shown_name, p.name_key, p.password_hash, p.ref_code,
          NullIfZero{p.referrer_id}, int64_t{p.referrer_id ? 1 : 0}, int64_t{p.admin ? 1 : 0},
          p.created_at);
  if (auto inserted = ins.Run(); !inserted) {
    // This is SQLite's extended code for a UNIQUE column or index. Other broken constraints, such
    // as NOT NULL or a foreign key, have codes of their own and stay errors.
    if (ins.error_code() != SQLITE_CONSTRAINT_UNIQUE) return std::move(inserted).error();
    return false;
  }
  return true;
}

Result<std::optional<store::PlayerRow>> SqliteTx::PlayerByEmail(std::string_view email) {
  return Player(conn_, "SELECT " PD_PLAYER_COLUMNS " FROM players WHERE email = ?", email);
}

Result<std::optional<store::PlayerRow>> SqliteTx::PlayerById(int64_t id) {
  return Player(conn_, "SELECT " PD_PLAYER_COLUMNS " FROM players WHERE id = ?", id);
}

Result<std::optional<std::string>> SqliteTx::PasswordHash(int64_t player_id) {
  return FirstText(conn_, "SELECT password_hash FROM players WHERE id = ?", player_id);
}

Result<std::vector<int64_t>> SqliteTx::ShownMessagesOf(int64_t player_id, int recent) {
  // The inner LIMIT counts the newest messages of the whole chat, deleted ones included, before
  // the player is looked at. With recent = 3 and messages 10 by A, 9 by B, 8 by A but deleted and
  // 7 by A, player A gets only 10.
  return Rows<int64_t>(
      conn_,
      "SELECT id FROM (SELECT id, player_id, deleted FROM chat_messages ORDER BY id DESC LIMIT ?) "
      "WHERE player_id = ? AND deleted = 0",
      [](const Statement& st) { return st.Int(0); }, int64_t{recent}, player_id);
}

// False means that there was no such player. Only the players row is named here; what becomes of
// rows that refer to it is up to the schema.
Result<bool> SqliteTx::DeletePlayer(int64_t player_id) {
  PD_TRY_ASSIGN(int changed, Change(conn_, "DELETE FROM players WHERE id = ?", player_id));
  return changed > 0;
}

Result<void> SqliteTx::LockNameKeys() {
  return Ok();  // a write transaction holds the file's one write lock already
}

Result<std::optional<std::string>> SqliteTx::NameKeyForm() {
  return FirstText(conn_, "SELECT form FROM name_key_form");
}

Result<void> SqliteTx::SetNameKeyForm(std::string_view form) {
  // Emptying the table first keeps it at one row, which NameKeyForm relies on: it reads without a
  // WHERE or an ORDER BY. Both statements need the same transaction, or a failure between them
  // would leave no form at all.
  PD_TRY(Exec(conn_, "DELETE FROM name_key_form"));
  return Exec(conn_, "INSERT INTO name_key_form(form) VALUES(?)", form);
}

Result<std::vector<std::pair<int64_t, std::string>>> SqliteTx::PlayerNames() {
  return Rows<std::pair<int64_t, std::string>>(
      conn_, "SELECT id, display_name FROM players ORDER BY id",
      [](Statement& st) { return std::make_pair(st.Int(0), st.Text(1)); });
}

// With each key NULL, SetNameKey can fill in new ones player by player without meeting another
// player's old key. SQLite lets a unique index hold many NULLs.
Result<void> SqliteTx::ClearNameKeys() {
  return Exec(conn_, "UPDATE players SET name_key = NULL");
}

Result<void> SqliteTx::SetNameKey(int64_t player_id, std::string_view key) {
  return Exec(conn_, "UPDATE players SET name_key = ? WHERE id = ?", key, player_id);
}

// Sessions.

Result<void> SqliteTx::DeleteExpiredSessions(int64_t now) {
  // The exact opposite of the expires_at > now used by the look-ups: a session with expires_at =
  // 100 is live at 99, and at 100 it is dead and may be deleted.
  return Exec(conn_, "DELETE FROM sessions WHERE expires_at <= ?", now);
}

Result<void> SqliteTx::InsertSession(const store::NewSession& s) {
  return Exec(conn_,
              "INSERT INTO sessions(token_hash, player_id, created_at, expires_at, link_hash, "
              "receipts) VALUES(?, ?, ?, ?, ?, ?)",
              std::string_view(s.token_digest), s.player_id, s.created_at, s.expires_at,
              std::string_view(s.link_digest), int64_t{s.receipts ? 1 : 0});
}

Result<void> SqliteTx::TrimSessions(int64_t player_id, int keep) {
  // Keeps the newest rows by rowid, the order of insertion, not by created_at. With rowids 3, 5
  // and 9 and keep = 2, row 3 goes; keep = 0 removes all of the player's sessions. The player is
  // bound twice because each ? is a parameter of its own.
  return Exec(conn_,
              "DELETE FROM sessions WHERE player_id = ? AND rowid NOT IN "
              "(SELECT rowid FROM sessions WHERE player_id = ? ORDER BY rowid DESC LIMIT ?)",
              player_id, player_id, int64_t{keep});
}

Result<std::optional<int64_t>> SqliteTx::LiveSessionPlayer(TokenKind kind, std::string_view digest,
                                                           int64_t now) {
  // An unknown digest and an expired session give the same empty answer.
  return FirstInt(conn_, LiveSessionSql(kind), digest, now);
}

Result<bool> SqliteTx::ReceiptsAnnounced(TokenKind kind, std::string_view digest, int64_t now) {
  // False covers three cases alike: no such session, an expired one, and a live one stored with
  // receipts = 0.
  return Exists(
      conn_,
      kind == TokenKind::kSession
          ? "SELECT 1 FROM sessions WHERE token_hash = ? AND expires_at > ? AND receipts = 1"
          : "SELECT 1 FROM sessions WHERE link_hash = ? AND expires_at > ? AND receipts = 1",
      digest, now);
}

// Marks by the session digest only, yet DeleteConfirmedSince can find the mark by the link digest
// too, since both name the same row. A later confirmation overwrites the earlier time.
Result<void> SqliteTx::MarkDeleteConfirmed(std::string_view session_digest, int64_t now) {
  return Exec(conn_, "UPDATE sessions SET delete_confirmed_at = ? WHERE token_hash = ?", now,
              session_digest);
}

// The session must be live, belong to player_id and have been confirmed at or after since. With
// since = 700, a confirmation at 700 counts and one at 699 does not.
Result<bool> SqliteTx::DeleteConfirmedSince(TokenKind kind, std::string_view digest,
                                            int64_t player_id, int64_t now, int64_t since) {
  return Exists(conn_, DeleteConfirmedSql(kind), digest, player_id, now, since);
}

Result<void> SqliteTx::SetLinkChecks(std::string_view link_digest, int64_t player_id,
                                     const std::optional<store::LinkChecks>& passed) {
  // No value means that the checks did not pass, so both columns are cleared; otherwise an earlier
  // pass would still be read back. ReadLinkChecks takes a link_version that is not NULL as the
  // sign of a pass.
  if (!passed) {
    return Exec(conn_,
                "UPDATE sessions SET link_version = NULL, link_device = NULL WHERE link_hash = ? "
                "AND player_id = ?",
                link_digest, player_id);
  }
  return Exec(conn_,
              "UPDATE sessions SET link_version = ?, link_device = ? WHERE link_hash = ? AND "
              "player_id = ?",
              std::string_view(passed->version), std::string_view(passed->device), link_digest,
              player_id);
}

Result<std::optional<store::LinkChecks>> SqliteTx::ReadLinkChecks(std::string_view link_digest,
                                                                  int64_t player_id, int64_t now) {
  Statement st(conn_.handle(),
               "SELECT link_version, link_device FROM sessions WHERE link_hash = ? AND player_id "
               "= ? AND expires_at > ? AND link_version IS NOT NULL");
  BindAll(st, link_digest, player_id, now);
  PD_TRY_ASSIGN(bool row, st.Step());
  // Empty stands for an unknown link, another player's, an expired session or checks that were
  // cleared.
  if (!row) return std::optional<store::LinkChecks>();
  return std::optional<store::LinkChecks>(store::LinkChecks{st.Text(0), st.Text(1)});
}

// Devices and referrals.

Result<std::optional<int64_t>> SqliteTx::DeviceOwner(std::string_view device_id) {
  return FirstInt(conn_, "SELECT player_id FROM devices WHERE device_id = ?", device_id);
}

Result<int64_t> SqliteTx::DeviceCount(int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> n,
                FirstInt(conn_, "SELECT COUNT(*) FROM devices WHERE player_id = ?", player_id));
  return n.value_or(0);
}

// Empty means that no referral is pending, while 0 means one is pending whose referrer no longer
// exists; callers have to tell the two apart.
Result<std::optional<int64_t>> SqliteTx::PendingReferrer(int64_t player_id) {
  // A referrer that is gone reads as NULL, which is 0.
  return FirstInt(conn_, "SELECT referrer_id FROM players WHERE id = ? AND referral_pending = 1",
                  player_id);
}

Result<bool> SqliteTx::InsertDevice(std::string_view device_id, int64_t player_id, int64_t now) {
  // OR IGNORE skips a row that conflicts with one already there, so a bound device keeps its owner
  // and its bound_at. False then tells the caller that nothing was bound.
  PD_TRY_ASSIGN(
      int changed,
      Change(conn_, "INSERT OR IGNORE INTO devices(device_id, player_id, bound_at) VALUES(?, ?, ?)",
             device_id, player_id, now));
  return changed > 0;
}

// Only the flag is cleared and referrer_id stays. PendingReferrer finds nothing afterwards, so the
// referrer has to be read before this.
Result<void> SqliteTx::ClearReferralPending(int64_t player_id) {
  return Exec(conn_, "UPDATE players SET referral_pending = 0 WHERE id = ?", player_id);
}

Result<std::vector<std::string>> SqliteTx::DevicesOf(int64_t player_id) {
  return Rows<std::string>(
      conn_, "SELECT device_id FROM devices WHERE player_id = ?",
      [](Statement& st) { return st.Text(0); }, player_id);
}

Result<void> SqliteTx::CreditReferral(int64_t referrer_id, int64_t tickets) {
  // The lifetime totals on players come first, then the period's counters. With tickets = 5,
  // referrals goes from 2 to 3, referral_tickets from 10 to 15, counters.tickets from 4 to 9 and
  // referral_credits from 0 to 1: that last one counts referrals, not tickets.
  PD_TRY(Exec(conn_,
              "UPDATE players SET referrals = referrals + 1, referral_tickets = "
              "referral_tickets + ? WHERE id = ?",
              tickets, referrer_id));
  return Exec(conn_,
              "UPDATE counters SET tickets = tickets + ?, referral_credits = referral_credits + 1 "
              "WHERE player_id = ?",
              tickets, referrer_id);
}

Result<int64_t> SqliteTx::ReferralCreditsOfPeriod(int64_t player_id) {
  PD_TRY_ASSIGN(
      std::optional<int64_t> n,
      FirstInt(conn_, "SELECT referral_credits FROM counters WHERE player_id = ?", player_id));
  return n.value_or(0);
}

// The period's counters.

Result<void> SqliteTx::EnsureCounters(int64_t player_id, int64_t period) {
  // An existing row keeps its tickets and its old period; only MoveCounters carries it to another
  // period. The other statements here find the row by player_id alone.
  return Exec(conn_, "INSERT OR IGNORE INTO counters(player_id, period) VALUES(?, ?)", player_id,
              period);
}

Result<std::optional<store::Counters>> SqliteTx::ReadCounters(int64_t player_id) {
  Statement st(conn_,
               "SELECT tickets, audio, video, first_login, easy, medium, hard FROM counters WHERE "
               "player_id = ?");
  BindAll(st, player_id);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<store::Counters>();
  // The fields are filled by position, so the order of the SELECT and that of store::Counters must
  // change together.
  return std::optional<store::Counters>(
      store::Counters{st.Int(0), st.Int(1), st.Int(2), st.Int(3), st.Int(4), st.Int(5), st.Int(6)});
}

Result<void> SqliteTx::MarkFirstLoginSeen(int64_t player_id) {
  return Exec(conn_, "UPDATE counters SET first_login = 1 WHERE player_id = ?", player_id);
}

Result<int64_t> SqliteTx::Tickets(int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> tickets,
                FirstInt(conn_, "SELECT tickets FROM counters WHERE player_id = ?", player_id));
  // A player without a counters row has 0 tickets here, whereas ReadCounters answers with an empty
  // optional.
  return tickets.value_or(0);
}

Result<void> SqliteTx::LockCounters(int64_t /*player_id*/) {
  // The transaction took the file's write lock at BEGIN IMMEDIATE.
  return Ok();
}

// Three answers: empty for an award that was never noted, false for one noted without credit, true
// for one that was credited.
Result<std::optional<bool>> SqliteTx::AwardCredited(int64_t player_id, std::string_view award_id) {
  PD_TRY_ASSIGN(
      std::optional<int64_t> credited,
      FirstInt(conn_, "SELECT credited FROM advert_awards WHERE player_id = ? AND award_id = ?",
               player_id, award_id));
  if (!credited) return std::optional<bool>();
  return std::optional<bool>(*credited != 0);
}

Result<bool> SqliteTx::CountAdvert(int64_t player_id, AdvertKind kind, int64_t maximum) {
  // The limit is checked in the same UPDATE that counts, so it cannot be passed. With maximum = 5,
  // audio goes from 4 to 5 and brings a ticket; at 5 no row matches and the result is false.
  const char* sql = kind == AdvertKind::kAudio ? "UPDATE counters SET audio = audio + 1, tickets = "
                                                 "tickets + 1 WHERE player_id = ? AND audio < ?"
                                               : "UPDATE counters SET video = video + 1, tickets = "
                                                 "tickets + 1 WHERE player_id = ? AND video < ?";
  PD_TRY_ASSIGN(int changed, Change(conn_, sql, player_id, maximum));
  return changed > 0;
}

Result<void> SqliteTx::NoteAward(int64_t player_id, std::string_view award_id, AdvertKind kind,
                                 bool credited, int64_t now) {
  // A plain INSERT: a conflict with an award already noted comes back as an error, so
  // AwardCredited should be asked first.
  return Exec(conn_,
              "INSERT INTO advert_awards(player_id, award_id, kind, credited, created_at) "
              "VALUES(?, ?, ?, ?, ?)",
              player_id, award_id, KindText(kind), int64_t{credited ? 1 : 0}, now);
}

// Puzzles.

Result<std::vector<store::PuzzleRow>> SqliteTx::PuzzleRows(int64_t period) {
  return Rows<store::PuzzleRow>(
      conn_, "SELECT difficulty, givens, solution FROM puzzles WHERE period = ?",
      [](const Statement& st) {
        return store::PuzzleRow{st.Text(0), st.Text(1), st.Text(2)};
      },
      period);
}

Result<void> SqliteTx::InsertPuzzle(int64_t period, const store::PuzzleRow& row) {
  // On a conflict the stored puzzle stays and the new one is dropped without an error, so
  // PuzzleRows is the way to learn which puzzle holds.
  return Exec(
      conn_,
      "INSERT OR IGNORE INTO puzzles(period, difficulty, givens, solution) VALUES(?, ?, ?, ?)",
      period, std::string_view(row.difficulty), std::string_view(row.givens),
      std::string_view(row.solution));
}

// Counts right and wrong submissions alike, as InsertSubmission adds a row for each.
Result<int64_t> SqliteTx::SubmissionCount(int64_t player_id, int64_t period,
                                          std::string_view difficulty) {
  PD_TRY_ASSIGN(std::optional<int64_t> n,
                FirstInt(conn_,
                         "SELECT COUNT(*) FROM puzzle_submissions WHERE player_id = ? AND "
                         "period = ? AND difficulty = ?",
                         player_id, period, difficulty));
  return n.value_or(0);
}

Result<void> SqliteTx::InsertSubmission(int64_t player_id, int64_t period,
                                        std::string_view difficulty, bool correct, int64_t now) {
  return Exec(conn_,
              "INSERT INTO puzzle_submissions(player_id, period, difficulty, correct, "
              "submitted_at) VALUES(?, ?, ?, ?, ?)",
              player_id, period, difficulty, int64_t{correct ? 1 : 0}, now);
}

Result<bool> SqliteTx::MarkSolved(int64_t player_id, sudoku::Difficulty d) {
  PD_TRY_ASSIGN(int changed, Change(conn_, SolveStatement(d), player_id));
  // True means that the flag was set and the ticket added just now; false means solved before, or
  // no counters row.
  return changed > 0;
}

}  // namespace pd::devserver::sqlite
