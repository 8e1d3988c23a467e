/*
 * Fills a fresh store with sample players, their tickets, a chat and five past draws, all through
 * the Store interface. SeedDemoContent registers the players first and collects their ids in
 * kPlayers order; the chat lines and the draw winners then refer to people by that index. The
 * first error ends the run and is returned.
 */
#include "devserver/app/demo_content.h"

#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace pd::devserver::app {

using namespace pd::devserver::store;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;

namespace {

constexpr int64_t kDay = 24 * 60 * 60;

struct SamplePlayer {
  const char* name;
  const char* email;
  int tickets;
};

// Reordering these rows changes who speaks and who wins, since ids and winners index them. The
// space after \xA9 ends the hex escape; a letter from a to f there would be read as part of it.
constexpr SamplePlayer kPlayers[] = {
    {"Ann Lee", "ann.lee@prizedraw.test", 18},
    {"Bob Brown", "bob.brown@prizedraw.test", 12},
    {"Chlo\xC3\xA9 Martin", "chloe.martin@prizedraw.test", 9},
    {"Dev Patel", "dev.patel@prizedraw.test", 4},
};

// The 16 random bytes become 32 hex digits, and sodium_bin2hex adds a NUL, hence the buffer of 33.
std::string RandomPassword() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

Result<std::optional<int64_t>> PlayerId(Store& db, std::string_view email) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> p, db.FindPlayerByEmail(email));
  return p ? std::optional<int64_t>(p->id) : std::nullopt;
}

// Makes one award call per ticket, so 18 tickets take 18 calls; the first failure stops the loop.
Result<void> GiveTickets(Store& db, int64_t player_id, int tickets) {
  int64_t count = 0;
  for (int i = 0; i < tickets; ++i)
    PD_TRY(db.AwardAdvert(player_id, AdvertKind::kAudio, tickets, count));
  return Ok();
}

}  // namespace

Result<void> SeedDemoContent(Store& db, std::string_view demo_email,
                             std::string_view moderator_email, int64_t prize) {
  PD_TRY_ASSIGN(std::vector<DrawResult> draws, db.Results(1));
  PD_TRY_ASSIGN(std::vector<ChatRecord> chat, db.RecentChat(0, 1));
  if (!draws.empty() || !chat.empty()) return Ok();

  std::vector<int64_t> ids;
  for (const SamplePlayer& p : kPlayers) {
    PD_TRY_ASSIGN(RegisterOutcome outcome, db.Register(p.name, RandomPassword(), p.email, ""));
    // kEmailTaken is accepted so that a store already holding these accounts can still be filled;
    // the id is looked up by email either way.
    if (outcome != RegisterOutcome::kOk && outcome != RegisterOutcome::kEmailTaken) {
      return Fail(std::string("demo content: the player ") + p.name + " is refused");
    }
    PD_TRY_ASSIGN(std::optional<int64_t> id, PlayerId(db, p.email));
    if (!id) return Fail(std::string("demo content: no player ") + p.name);
    ids.push_back(*id);
    PD_TRY(GiveTickets(db, *id, p.tickets));
  }
  // Both accounts are optional: when one is absent, its chat line is left out, and for the demo
  // player the tickets too.
  PD_TRY_ASSIGN(std::optional<int64_t> demo, PlayerId(db, demo_email));
  PD_TRY_ASSIGN(std::optional<int64_t> moderator, PlayerId(db, moderator_email));
  if (demo) PD_TRY(GiveTickets(db, *demo, 7));

  // Oldest first, so that the newest ends on top of the feed.
  std::vector<std::pair<int64_t, const char*>> lines{
      {ids[1], "Morning all! Who else is going for the hard sudoku today?"},
      {ids[0], "Done it already \xE2\x80\x94 took me twenty minutes though."},
      {ids[2], "Is the draw at 12:00 UTC every day?"},
  };
  if (moderator)
    lines.emplace_back(*moderator,
                       "Yes: every day at noon UTC. Good luck everyone, and keep it friendly!");
  lines.emplace_back(ids[3], "Congrats to yesterday's winner, well played!");
  if (demo) lines.emplace_back(*demo, "Hi everyone, first time here.");
  for (const auto& [player, text] : lines) PD_TRY(db.PostChat(player, text));

  // The last five draws, the latest first won by Ann; one day had no tickets.
  const int64_t current = db.CurrentPeriod();
  const int winners[] = {0, 2, 1, -1, 3};
  // k counts days back from the current period. k = 1 gives Ann (index 0) 13 of 67 tickets and k =
  // 5 gives Dev (index 3) 25 of 95; k = 4 meets -1, so that draw is recorded with its winner and
  // ticket fields unset.
  for (int k = 1; k <= 5; ++k) {
    DrawResult r;
    r.period = current - k * kDay;
    r.prize = prize;
    int w = winners[k - 1];
    if (w >= 0) {
      r.winner_id = ids[static_cast<size_t>(w)];
      r.winner_name = kPlayers[w].name;
      r.winner_tickets = 10 + 3 * k;
      r.total_tickets = 60 + 7 * k;
    }
    PD_TRY(db.RecordDraw(r));
  }
  spdlog::info("devserver: demo content added (players, chat, past draws)");
  return Ok();
}

}  // namespace pd::devserver::app
