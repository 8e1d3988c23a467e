// The SQL of the PostgreSQL store's steps of the chat, the lists and the draws.
#include "devserver/postgresql/pg_steps.h"
#include "devserver/postgresql/pg_tx.h"

namespace pd::devserver::postgresql {

using namespace steps;

namespace {

// One draw at a time across every process on the database (any fixed number;
// one per purpose, the schema's being pg_store.cpp's).
constexpr int64_t kDrawLock = 0x7072697a65647202;  // "prizedr" 2

// Shared by Draws and Draw so that both select the same columns in the order in which ReadDraw
// indexes them; a column added or moved here must be added or moved there too. The COALESCE undoes
// the NULLIF of the inserts below: a draw without a winner is NULL in the table and 0 in memory.
#define PD_PG_DRAW_COLUMNS                                                                    \
  "period, COALESCE(winner_id, 0), winner_name, prize, winner_tickets, total_tickets, seed, " \
  "commitment, table_digest"

// Reads by position, so the row must come from a query that selects PD_PG_DRAW_COLUMNS first. The
// values also fill DrawResult in the order its fields are declared.
store::DrawResult ReadDraw(const pqxx::row& row) {
  return store::DrawResult{Int(row[0]), Int(row[1]),  Text(row[2]), Int(row[3]), Int(row[4]),
                           Int(row[5]), Text(row[6]), Text(row[7]), Text(row[8])};
}

}  // namespace

// Chat.

Result<std::optional<store::Poster>> PgTx::PosterOf(int64_t player_id) {
  return Guard([&] {
    pqxx::result who =
        tx_.exec_params("SELECT display_name, banned FROM players WHERE id = $1", player_id);
    // No such player is an empty optional, not an error.
    if (who.empty()) return std::optional<store::Poster>();
    return std::optional<store::Poster>(store::Poster{Text(who[0][0]), Int(who[0][1]) != 0});
  });
}

// RETURNING hands back the new row's id from the insert itself, with no second query. An insert of
// one VALUES row that succeeds returns exactly one row, which is what makes [0][0] valid.
Result<int64_t> PgTx::InsertChat(int64_t player_id, int64_t now, std::string_view text) {
  return Guard([&] {
    return Int(tx_.exec_params(
        "INSERT INTO chat_messages(player_id, created_at, text) VALUES($1, $2, $3) RETURNING id",
        player_id, now, Str(text))[0][0]);
  });
}

// Newest first. The filters apply before the LIMIT, so hidden messages take up no places: with
// messages 9, 8, 7 and 6, of which 8 is deleted, a limit of 3 gives 9, 7 and 6. The NOT IN needs
// blocked_id never to be NULL, since one NULL among the viewer's blocks would make the query
// return nothing.
Result<std::vector<store::ChatRecord>> PgTx::RecentChat(int64_t viewer_id, int limit) {
  return Guard([&] {
    std::vector<store::ChatRecord> out;
    for (const auto& row : tx_.exec_params(
             "SELECT m.id, m.created_at, m.player_id, p.display_name, m.text FROM chat_messages m "
             "JOIN players p ON p.id = m.player_id WHERE m.deleted = 0 AND p.banned = 0 AND "
             "m.player_id NOT IN "
             "(SELECT blocked_id FROM chat_blocks WHERE blocker_id = $1) ORDER BY m.id DESC LIMIT "
             "$2",
             viewer_id, static_cast<int64_t>(limit))) {
      out.push_back(
          store::ChatRecord{Int(row[0]), Int(row[1]), Int(row[2]), Text(row[3]), Text(row[4])});
    }
    return out;
  });
}

// Does not look at the deleted flag, so the author of a hidden message is found as well.
Result<std::optional<int64_t>> PgTx::MessageAuthor(int64_t message_id) {
  return Guard([&] {
    return FirstInt(
        tx_.exec_params("SELECT player_id FROM chat_messages WHERE id = $1", message_id));
  });
}

Result<std::optional<bool>> PgTx::MessageDeleted(int64_t message_id) {
  return Guard([&] {
    std::optional<int64_t> deleted =
        FirstInt(tx_.exec_params("SELECT deleted FROM chat_messages WHERE id = $1", message_id));
    // Three answers: nullopt for no such message, false for one still shown, true for a hidden
    // one.
    return deleted ? std::optional<bool>(*deleted != 0) : std::nullopt;
  });
}

// Selects the reporter from players instead of using VALUES: a reporter without a row there yields
// no row to insert, and the call succeeds having stored nothing. A report that clashes with a
// stored one is skipped, which keeps the first one's time.
Result<void> PgTx::InsertReport(int64_t message_id, int64_t reporter_id, int64_t now) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO chat_reports(message_id, reporter_id, created_at) SELECT $1, id, $3 FROM "
        "players WHERE id = $2 "
        "ON CONFLICT DO NOTHING",
        message_id, reporter_id, now);
  });
}

// The same form as InsertReport, here tied to the blocker's row; whether blocked_id names a player
// is not looked up.
Result<void> PgTx::InsertBlock(int64_t blocker_id, int64_t blocked_id, int64_t now) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO chat_blocks(blocker_id, blocked_id, created_at) SELECT id, $2, $3 FROM "
        "players WHERE id = $1 "
        "ON CONFLICT DO NOTHING",
        blocker_id, blocked_id, now);
  });
}

// Lifting a block that does not exist deletes no row and still succeeds.
Result<void> PgTx::DeleteBlock(int64_t blocker_id, int64_t blocked_id) {
  return Guard([&] {
    tx_.exec_params("DELETE FROM chat_blocks WHERE blocker_id = $1 AND blocked_id = $2", blocker_id,
                    blocked_id);
  });
}

Result<bool> PgTx::IsModerator(int64_t player_id) {
  return Guard([&] {
    std::optional<int64_t> admin =
        FirstInt(tx_.exec_params("SELECT admin FROM players WHERE id = $1", player_id));
    // An unknown player is no moderator, and admin must be exactly 1, whereas PosterOf takes any
    // non-zero banned as a ban.
    return admin && *admin == 1;
  });
}

// The row and its text stay; the flag alone changes. Because of "deleted = 0" a second call
// matches no row, so deleted_by keeps the first moderator and the result is true just for the call
// that hid the message.
Result<bool> PgTx::HideMessage(int64_t message_id, int64_t moderator_id) {
  return Guard([&] {
    return tx_.exec_params(
                  "UPDATE chat_messages SET deleted = 1, deleted_by = $1 WHERE id = $2 AND "
                  "deleted = 0",
                  moderator_id, message_id)
               .affected_rows() > 0;
  });
}

// The admin condition keeps a ban off moderators. The update then touches no row and the call
// still succeeds, so success does not prove a ban. RecentChat leaves out a banned player's
// messages, old ones included.
Result<void> PgTx::BanPlayer(int64_t player_id) {
  return Guard([&] {
    tx_.exec_params("UPDATE players SET banned = 1 WHERE id = $1 AND admin = 0", player_id);
  });
}

// The reverse of the look-up in RecentChat: who blocked this author, not whom a viewer blocked.
// The order is unspecified.
Result<std::vector<int64_t>> PgTx::BlockersOf(int64_t author_id) {
  return Guard([&] {
    std::vector<int64_t> out;
    for (const auto& row :
         tx_.exec_params("SELECT blocker_id FROM chat_blocks WHERE blocked_id = $1", author_id)) {
      out.push_back(Int(row[0]));
    }
    return out;
  });
}

// Lists and draws.

Result<std::vector<store::LeaderRow>> PgTx::Leaderboard(int64_t period, int limit) {
  return Guard([&] {
    std::vector<store::LeaderRow> out;
    // Ties are ordered by name. The "C" collation folds ASCII letters alone and compares bytes, so
    // the order does not depend on the database's locale. With equal tickets "amy" comes before
    // "Zoe"; without lower() the capital would sort first.
    for (const auto& row : tx_.exec_params("SELECT c.tickets, p.display_name FROM counters c JOIN "
                                           "players p ON p.id = c.player_id "
                                           "WHERE c.period = $1 AND c.tickets > 0 "
                                           "ORDER BY c.tickets DESC, lower(p.display_name COLLATE "
                                           "\"C\") COLLATE \"C\" ASC LIMIT $2",
                                           period, static_cast<int64_t>(limit))) {
      out.push_back(store::LeaderRow{Int(row[0]), Text(row[1])});
    }
    return out;
  });
}

Result<std::vector<store::DrawResult>> PgTx::Draws(int limit) {
  return Guard([&] {
    std::vector<store::DrawResult> out;
    for (const auto& row :
         tx_.exec_params("SELECT " PD_PG_DRAW_COLUMNS " FROM draws ORDER BY period DESC LIMIT $1",
                         static_cast<int64_t>(limit))) {
      out.push_back(ReadDraw(row));
    }
    return out;
  });
}

Result<std::optional<store::DrawResult>> PgTx::Draw(int64_t period) {
  return Guard([&] {
    pqxx::result r =
        tx_.exec_params("SELECT " PD_PG_DRAW_COLUMNS " FROM draws WHERE period = $1", period);
    return r.empty() ? std::nullopt : std::optional<store::DrawResult>(ReadDraw(r[0]));
  });
}

// Sorted by player as TicketTable is, so entries saved from that table read back in the same
// sequence.
Result<std::vector<draw::DrawEntry>> PgTx::DrawEntries(int64_t period) {
  return Guard([&] {
    std::vector<draw::DrawEntry> table;
    for (const auto& row : tx_.exec_params(
             "SELECT player_id, tickets FROM draw_entries WHERE period = $1 ORDER BY player_id",
             period)) {
      table.push_back(draw::DrawEntry{Int(row[0]), Int(row[1])});
    }
    return table;
  });
}

// Stores the period as drawn_at too, and leaves seed, commitment and table_digest to the columns'
// defaults. A clash with a stored draw is skipped, so recording the same draw again does not
// replace it.
Result<void> PgTx::RecordPastDraw(const store::DrawResult& r) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
        "total_tickets) "
        "VALUES($1, $1, NULLIF($2, 0), $3, $4, $5, $6) ON CONFLICT DO NOTHING",
        r.period, r.winner_id, r.winner_name, r.prize, r.winner_tickets, r.total_tickets);
  });
}

// The bound is inclusive: at now = 1000, rows for 900, 900, 1000 and 1100 give 900 and 1000,
// oldest first. A period leaves this list once MoveCounters has taken its rows away.
Result<std::vector<int64_t>> PgTx::DuePeriods(int64_t now) {
  return Guard([&] {
    std::vector<int64_t> periods;
    for (const auto& row : tx_.exec_params(
             "SELECT DISTINCT period FROM counters WHERE period <= $1 ORDER BY period", now)) {
      periods.push_back(Int(row[0]));
    }
    return periods;
  });
}

// Waits while another transaction holds the lock. PostgreSQL releases it when this transaction
// commits or rolls back, so there is no unlock step. It holds back only those who also take it;
// the inserts below do not check for it.
Result<void> PgTx::LockDraws() {
  return Guard([&] { tx_.exec_params("SELECT pg_advisory_xact_lock($1)", kDrawLock); });
}

Result<bool> PgTx::IsDrawn(int64_t period) {
  return Guard(
      [&] { return !tx_.exec_params("SELECT 1 FROM draws WHERE period = $1", period).empty(); });
}

// Players without tickets are left out. The ORDER BY matters because SQL promises no row order
// without one, and the same counters must give the same table each time.
Result<std::vector<store::TicketHolder>> PgTx::TicketTable(int64_t period) {
  return Guard([&] {
    std::vector<store::TicketHolder> table;
    for (const auto& row :
         tx_.exec_params("SELECT c.player_id, c.tickets, p.display_name FROM counters c JOIN "
                         "players p ON p.id = c.player_id "
                         "WHERE c.period = $1 AND c.tickets > 0 ORDER BY c.player_id",
                         period)) {
      table.push_back(store::TicketHolder{draw::DrawEntry{Int(row[0]), Int(row[1])}, Text(row[2])});
    }
    return table;
  });
}

// Unlike RecordPastDraw this has no ON CONFLICT clause: a clash with a stored draw is an error and
// not a silent skip.
Result<void> PgTx::InsertDraw(const store::DrawResult& r, int64_t drawn_at) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, winner_tickets, "
        "total_tickets, seed, "
        "commitment, table_digest) VALUES($1, $2, NULLIF($3, 0), $4, $5, $6, $7, $8, $9, $10)",
        r.period, drawn_at, r.winner_id, r.winner_name, r.prize, r.winner_tickets, r.total_tickets,
        r.seed, r.commitment, r.table_digest);
  });
}

Result<void> PgTx::InsertDrawEntry(int64_t period, const draw::DrawEntry& e) {
  return Guard([&] {
    tx_.exec_params("INSERT INTO draw_entries(period, player_id, tickets) VALUES($1, $2, $3)",
                    period, e.player_id, e.tickets);
  });
}

// Reuses the rows for the next period and zeroes them in the same statement. The old ticket counts
// are gone afterwards, so whatever a draw needs must be read and saved before this runs. Note that
// $1 is the target period and $2 the source.
Result<void> PgTx::MoveCounters(int64_t from_period, int64_t to_period) {
  return Guard([&] {
    tx_.exec_params(
        "UPDATE counters SET period = $1, tickets = 0, audio = 0, video = 0, first_login = 0, "
        "easy = 0, medium = 0, "
        "hard = 0, referral_credits = 0 WHERE period = $2",
        to_period, from_period);
  });
}

// Has no WHERE clause, so it resets the flag in all periods' rows.
Result<void> PgTx::ClearFirstLogins() {
  return Guard([&] { tx_.exec("UPDATE counters SET first_login = 0"); });
}

Result<std::optional<std::string>> PgTx::SealedSeed(int64_t period) {
  return Guard([&] {
    return FirstText(
        tx_.exec_params("SELECT sealed_seed FROM draw_seeds WHERE period = $1", period));
  });
}

Result<std::optional<std::string>> PgTx::SeedCommitment(int64_t period) {
  return Guard([&] {
    return FirstText(
        tx_.exec_params("SELECT commitment FROM draw_seeds WHERE period = $1", period));
  });
}

// The first seed stored for a period stands. A later one is dropped whole, commitment and sealed
// seed together, and the call still succeeds; a caller that needs the commitment in force must
// read it back with SeedCommitment.
Result<void> PgTx::InsertSeed(int64_t period, std::string_view commitment,
                              std::string_view sealed_seed, int64_t now) {
  return Guard([&] {
    tx_.exec_params(
        "INSERT INTO draw_seeds(period, commitment, sealed_seed, created_at) VALUES($1, $2, $3, "
        "$4) "
        "ON CONFLICT DO NOTHING",
        period, Str(commitment), Str(sealed_seed), now);
  });
}

}  // namespace pd::devserver::postgresql
