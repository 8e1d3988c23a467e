// The SQL of the SQLite store's steps of the chat, the lists and the draws.
#include "devserver/sqlite/sqlite_steps.h"
#include "devserver/sqlite/sqlite_tx.h"

namespace pd::devserver::sqlite {

using namespace steps;

namespace {

// ReadDraw reads these columns by position, from period at 0 to table_digest at 8, so a change
// here needs the same change there. COALESCE turns the NULLs of a draw without a winner, or of one
// written by RecordPastDraw without seed, commitment and digest, into 0 and empty text. It is a
// macro so that the literals join into one statement.
#define PD_DRAW_COLUMNS                                                                 \
  "period, COALESCE(winner_id, 0), winner_name, prize, winner_tickets, total_tickets, " \
  "COALESCE(seed, ''), "                                                                \
  "COALESCE(commitment, ''), COALESCE(table_digest, '')"

store::DrawResult ReadDraw(const Statement& st) {
  return store::DrawResult{st.Int(0), st.Int(1),  st.Text(2), st.Int(3), st.Int(4),
                           st.Int(5), st.Text(6), st.Text(7), st.Text(8)};
}

}  // namespace

// Chat.

Result<std::optional<store::Poster>> SqliteTx::PosterOf(int64_t player_id) {
  // Empty means no such player. A ban is handed back as a flag, not as an error, so refusing the
  // post is left to the caller.
  Statement st(conn_, "SELECT display_name, banned FROM players WHERE id = ?");
  BindAll(st, player_id);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<store::Poster>();
  return std::optional<store::Poster>(store::Poster{st.Text(0), st.Int(1) != 0});
}

Result<int64_t> SqliteTx::InsertChat(int64_t player_id, int64_t now, std::string_view text) {
  PD_TRY(Exec(conn_, "INSERT INTO chat_messages(player_id, created_at, text) VALUES(?, ?, ?)",
              player_id, now, text));
  // SQLite keeps this id per connection, so inserts on other connections cannot change it, but it
  // must be read before the next insert on conn_.
  return conn_.LastInsertId();
}

Result<std::vector<store::ChatRecord>> SqliteTx::RecentChat(int64_t viewer_id, int limit) {
  // The filters come before the LIMIT, so hidden messages take up no places: with limit = 2 and
  // messages 9 (blocked author), 8 and 7, the viewer gets 8 and 7. A ban hides all of a player's
  // messages without marking them deleted.
  return Rows<store::ChatRecord>(
      conn_,
      "SELECT m.id, m.created_at, m.player_id, p.display_name, m.text FROM chat_messages m "
      "JOIN players p ON p.id = m.player_id WHERE m.deleted = 0 AND p.banned = 0 AND m.player_id "
      "NOT IN "
      "(SELECT blocked_id FROM chat_blocks WHERE blocker_id = ?) ORDER BY m.id DESC LIMIT ?",
      [](const Statement& st) {
        return store::ChatRecord{st.Int(0), st.Int(1), st.Int(2), st.Text(3), st.Text(4)};
      },
      viewer_id, int64_t{limit});
}

Result<std::optional<int64_t>> SqliteTx::MessageAuthor(int64_t message_id) {
  return FirstInt(conn_, "SELECT player_id FROM chat_messages WHERE id = ?", message_id);
}

Result<std::optional<bool>> SqliteTx::MessageDeleted(int64_t message_id) {
  // Empty means no such message, which differs from false for one that is still shown.
  PD_TRY_ASSIGN(std::optional<int64_t> deleted,
                FirstInt(conn_, "SELECT deleted FROM chat_messages WHERE id = ?", message_id));
  if (!deleted) return std::optional<bool>();
  return std::optional<bool>(*deleted != 0);
}

Result<void> SqliteTx::InsertReport(int64_t message_id, int64_t reporter_id, int64_t now) {
  // The id is selected from chat_messages, so a report on an unknown message inserts nothing
  // instead of failing. OR IGNORE passes over a conflicting report, and all of these cases return
  // success.
  return Exec(conn_,
              "INSERT OR IGNORE INTO chat_reports(message_id, reporter_id, created_at) "
              "SELECT id, ?, ? FROM chat_messages WHERE id = ?",
              reporter_id, now, message_id);
}

Result<void> SqliteTx::InsertBlock(int64_t blocker_id, int64_t blocked_id, int64_t now) {
  // Blocking again keeps the first row with its created_at, so the call can be repeated freely.
  return Exec(
      conn_,
      "INSERT OR IGNORE INTO chat_blocks(blocker_id, blocked_id, created_at) VALUES(?, ?, ?)",
      blocker_id, blocked_id, now);
}

Result<void> SqliteTx::DeleteBlock(int64_t blocker_id, int64_t blocked_id) {
  return Exec(conn_, "DELETE FROM chat_blocks WHERE blocker_id = ? AND blocked_id = ?", blocker_id,
              blocked_id);
}

Result<bool> SqliteTx::IsModerator(int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<int64_t> admin,
                FirstInt(conn_, "SELECT admin FROM players WHERE id = ?", player_id));
  // A player who does not exist is no moderator.
  return admin && *admin == 1;
}

Result<bool> SqliteTx::HideMessage(int64_t message_id, int64_t moderator_id) {
  // Testing deleted = 0 keeps the first moderator in deleted_by. False means that the message was
  // hidden before or never existed; the text itself stays in the row.
  PD_TRY_ASSIGN(
      int changed,
      Change(conn_,
             "UPDATE chat_messages SET deleted = 1, deleted_by = ? WHERE id = ? AND deleted = 0",
             moderator_id, message_id));
  return changed > 0;
}

Result<void> SqliteTx::BanPlayer(int64_t player_id) {
  // The admin = 0 test means that a moderator cannot be banned by this step; the call still
  // succeeds and changes nothing.
  return Exec(conn_, "UPDATE players SET banned = 1 WHERE id = ? AND admin = 0", player_id);
}

// The block seen from the other side: these are the viewers from whom RecentChat hides this
// author.
Result<std::vector<int64_t>> SqliteTx::BlockersOf(int64_t author_id) {
  return Rows<int64_t>(
      conn_, "SELECT blocker_id FROM chat_blocks WHERE blocked_id = ?",
      [](const Statement& st) { return st.Int(0); }, author_id);
}

// Lists and draws.

Result<std::vector<store::LeaderRow>> SqliteTx::Leaderboard(int64_t period, int limit) {
  // Equal tickets are ordered by name: Bo with 7, Al with 7 and Cy with 9 come out as Cy, Al, Bo.
  // Players with no tickets are left out.
  return Rows<store::LeaderRow>(
      conn_,
      "SELECT c.tickets, p.display_name FROM counters c JOIN players p ON p.id = c.player_id "
      "WHERE c.period = ? AND c.tickets > 0 ORDER BY c.tickets DESC, p.display_name ASC LIMIT ?",
      [](const Statement& st) {
        return store::LeaderRow{st.Int(0), st.Text(1)};
      },
      period, int64_t{limit});
}

Result<std::vector<store::DrawResult>> SqliteTx::Draws(int limit) {
  return Rows<store::DrawResult>(
      conn_, "SELECT " PD_DRAW_COLUMNS " FROM draws ORDER BY period DESC LIMIT ?", ReadDraw,
      int64_t{limit});
}

Result<std::optional<store::DrawResult>> SqliteTx::Draw(int64_t period) {
  Statement st(conn_, "SELECT " PD_DRAW_COLUMNS " FROM draws WHERE period = ?");
  BindAll(st, period);
  PD_TRY_ASSIGN(bool row, st.Step());
  if (!row) return std::optional<store::DrawResult>();
  return std::optional<store::DrawResult>(ReadDraw(st));
}

Result<std::vector<draw::DrawEntry>> SqliteTx::DrawEntries(int64_t period) {
  // Sorted by player_id like TicketTable, so the saved entries come back in the order of the table
  // they were taken from.
  return Rows<draw::DrawEntry>(
      conn_, "SELECT player_id, tickets FROM draw_entries WHERE period = ? ORDER BY player_id",
      [](const Statement& st) {
        return draw::DrawEntry{st.Int(0), st.Int(1)};
      },
      period);
}

Result<void> SqliteTx::RecordPastDraw(const store::DrawResult& r) {
  // The period is bound twice, the second time as drawn_at. OR IGNORE leaves a draw that is
  // already recorded untouched.
  return Exec(conn_,
              "INSERT OR IGNORE INTO draws(period, drawn_at, winner_id, winner_name, prize, "
              "winner_tickets, "
              "total_tickets) VALUES(?, ?, ?, ?, ?, ?, ?)",
              r.period, r.period, NullIfZero{r.winner_id}, std::string_view(r.winner_name), r.prize,
              r.winner_tickets, r.total_tickets);
}

Result<std::vector<int64_t>> SqliteTx::DuePeriods(int64_t now) {
  // A period is a number on the same scale as now and is due once now reaches it: of 100, 200 and
  // 300, now = 200 gives 100 and 200, oldest first. DISTINCT is needed because each player has a
  // row.
  return Rows<int64_t>(
      conn_, "SELECT DISTINCT period FROM counters WHERE period <= ? ORDER BY period",
      [](const Statement& st) { return st.Int(0); }, now);
}

Result<void> SqliteTx::LockDraws() {
  // The transaction took the file's write lock at BEGIN IMMEDIATE: a second
  // process waits for it, then finds the draw's row.
  return Ok();
}

Result<bool> SqliteTx::IsDrawn(int64_t period) {
  return Exists(conn_, "SELECT 1 FROM draws WHERE period = ?", period);
}

Result<std::vector<store::TicketHolder>> SqliteTx::TicketTable(int64_t period) {
  // Must be read before MoveCounters, which sets the tickets to 0 and moves the rows out of this
  // period.
  return Rows<store::TicketHolder>(
      conn_,
      "SELECT c.player_id, c.tickets, p.display_name FROM counters c JOIN players p "
      "ON p.id = c.player_id "
      "WHERE c.period = ? AND c.tickets > 0 ORDER BY c.player_id",
      [](const Statement& st) {
        return store::TicketHolder{draw::DrawEntry{st.Int(0), st.Int(1)}, st.Text(2)};
      },
      period);
}

Result<void> SqliteTx::InsertDraw(const store::DrawResult& r, int64_t drawn_at) {
  // Without OR IGNORE, a conflict with an existing draw is an error rather than a silent skip, so
  // IsDrawn has to be asked first, under LockDraws.
  return Exec(conn_,
              "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
              "total_tickets, seed, commitment, table_digest) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              r.period, drawn_at, NullIfZero{r.winner_id}, std::string_view(r.winner_name), r.prize,
              r.winner_tickets, r.total_tickets, std::string_view(r.seed),
              std::string_view(r.commitment), std::string_view(r.table_digest));
}

// Saves one line of the ticket table, which DrawEntries can still read after MoveCounters has
// reset the counters.
Result<void> SqliteTx::InsertDrawEntry(int64_t period, const draw::DrawEntry& e) {
  return Exec(conn_, "INSERT INTO draw_entries(period, player_id, tickets) VALUES(?, ?, ?)", period,
              e.player_id, e.tickets);
}

Result<void> SqliteTx::MoveCounters(int64_t from_period, int64_t to_period) {
  // Resets and moves the rows in one statement, so no row is left with old tickets in the new
  // period. Afterwards DuePeriods no longer lists from_period. The new period is bound first.
  return Exec(conn_,
              "UPDATE counters SET period = ?, tickets = 0, audio = 0, video = 0, "
              "first_login = 0, easy = 0, "
              "medium = 0, hard = 0, referral_credits = 0 WHERE period = ?",
              to_period, from_period);
}

// Touches the rows of all periods and leaves their tickets and other counters alone.
Result<void> SqliteTx::ClearFirstLogins() {
  return Exec(conn_, "UPDATE counters SET first_login = 0");
}

Result<std::optional<std::string>> SqliteTx::SealedSeed(int64_t period) {
  return FirstText(conn_, "SELECT sealed_seed FROM draw_seeds WHERE period = ?", period);
}

Result<std::optional<std::string>> SqliteTx::SeedCommitment(int64_t period) {
  return FirstText(conn_, "SELECT commitment FROM draw_seeds WHERE period = ?", period);
}

Result<void> SqliteTx::InsertSeed(int64_t period, std::string_view commitment,
                                  std::string_view sealed_seed, int64_t now) {
  // The first seed of a period stays on a conflict, so a commitment already given out is not
  // replaced; read it back with SeedCommitment rather than assuming that this one was stored.
  return Exec(conn_,
              "INSERT OR IGNORE INTO draw_seeds(period, commitment, sealed_seed, created_at) "
              "VALUES(?, ?, ?, ?)",
              period, commitment, sealed_seed, now);
}

}  // namespace pd::devserver::sqlite
