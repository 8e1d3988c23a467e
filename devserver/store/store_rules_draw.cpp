// The rules of the lists and the verifiable draw.
#include <spdlog/spdlog.h>

#include "devserver/store/store_rules.h"
#include "devserver/store/store_rules_run.h"

namespace pd::devserver::store {

using draw::EpochSeconds;

Result<std::vector<LeaderRow>> StoreRules::Leaderboard(int limit) {
  PD_TRY(RunDueDraws());
  return Run<std::vector<LeaderRow>>("leaderboard", Access::kRead, [&](StoreTx& tx) {
    return tx.Leaderboard(CurrentPeriod(), limit);
  });
}

Result<std::vector<DrawResult>> StoreRules::Results(int limit) {
  PD_TRY(RunDueDraws());
  return Run<std::vector<DrawResult>>("results", Access::kRead,
                                      [&](StoreTx& tx) { return tx.Draws(limit); });
}

Result<std::optional<DrawResult>> StoreRules::FindDraw(int64_t period) {
  return Run<std::optional<DrawResult>>("draw", Access::kRead,
                                        [&](StoreTx& tx) { return tx.Draw(period); });
}

Result<std::optional<draw::DrawExport>> StoreRules::ExportDraw(int64_t period) {
  PD_TRY_ASSIGN(std::optional<DrawResult> drawn, FindDraw(period));
  if (!drawn || drawn->seed.empty()) return std::optional<draw::DrawExport>();
  draw::DrawExport e{period, drawn->commitment, drawn->seed, drawn->winner_id, {}};
  PD_TRY_ASSIGN(e.table,
                Run<std::vector<draw::DrawEntry>>("draw export", Access::kRead, [&](StoreTx& tx) {
                  return tx.DrawEntries(period);
                }));
  return std::optional<draw::DrawExport>(std::move(e));
}

Result<PeriodCommitment> StoreRules::CurrentCommitment() {
  PD_TRY(RunDueDraws());
  const int64_t period = CurrentPeriod();
  return Run<PeriodCommitment>(
      "commitment", Access::kWrite, [&](StoreTx& tx) -> Result<PeriodCommitment> {
        PD_TRY(PeriodSeed(tx, period));
        PD_TRY_ASSIGN(std::optional<std::string> commitment, tx.SeedCommitment(period));
        if (!commitment)
          return Fail("db: the seed of period " + std::to_string(period) + " vanished");
        return PeriodCommitment{period, *commitment};
      });
}

Result<void> StoreRules::RecordDraw(const DrawResult& r) {
  return Transact("draw record", Access::kWrite, [&](StoreTx& tx) { return tx.RecordPastDraw(r); });
}

Result<draw::DrawSeed> StoreRules::PeriodSeed(StoreTx& tx, int64_t period) {
  PD_TRY_ASSIGN(std::optional<std::string> sealed, tx.SealedSeed(period));
  if (!sealed) {
    // Another process on the same store may make one at the same moment: the
    // first row stays, and both read it back.
    const draw::DrawSeed seed = options_.draw_seed();
    PD_TRY(tx.InsertSeed(period, draw::Commitment(seed), draw::SealSeed(seed, options_.seed_key),
                         EpochSeconds(Now())));
    PD_TRY_ASSIGN(sealed, tx.SealedSeed(period));
    if (!sealed)
      return Fail("db: the seed of period " + std::to_string(period) + " could not be stored");
  }
  return draw::OpenSeed(*sealed, options_.seed_key);
}

Result<int> StoreRules::RunDueDraws() {
  const int64_t now = EpochSeconds(Now());
  PD_TRY_ASSIGN(std::vector<int64_t> due,
                Run<std::vector<int64_t>>("due draws", Access::kRead,
                                          [&](StoreTx& tx) { return tx.DuePeriods(now); }));
  int drawn = 0;
  for (int64_t period : due) {
    auto done = DrawPeriod(period, now);
    if (!done.ok()) {
      // A draw that fails is rolled back whole: its period stays due, and the
      // request that ran into it fails rather than answer with the ended
      // period's counters as if they were current.
      Error e = std::move(done).error();
      e.message = "the draw of period " + std::to_string(period) +
                  " failed and will be tried again: " + e.message;
      return e;
    }
    if (done.value()) ++drawn;
  }
  SeedCurrentPeriod(now);
  return drawn;
}

Result<bool> StoreRules::DrawPeriod(int64_t period, int64_t now) {
  DrawResult r;
  PD_TRY_ASSIGN(bool drew, Run<bool>("draw", Access::kWrite, [&](StoreTx& tx) {
                  return DrawPeriodIn(tx, period, now, r);
                }));
  if (drew && r.winner_id) {
    spdlog::info("draw: period {} won by player {} with {} of {} tickets", period, r.winner_id,
                 r.winner_tickets, r.total_tickets);
  } else if (drew) {
    spdlog::info("draw: period {} had no tickets; no winner", period);
  }
  return drew;
}

Result<bool> StoreRules::DrawPeriodIn(StoreTx& tx, int64_t period, int64_t now, DrawResult& r) {
  const int64_t current = draw::PeriodEnd(now);
  // One draw at a time across every process on the store; the second to get
  // here finds the period's row and only sees the counters moved on.
  PD_TRY(tx.LockDraws());
  PD_TRY_ASSIGN(bool claimed, tx.IsDrawn(period));
  if (claimed) {
    PD_TRY(tx.MoveCounters(period, current));
    return false;
  }
  PD_TRY_ASSIGN(std::vector<TicketHolder> holders, tx.TicketTable(period));
  std::vector<draw::DrawEntry> table;
  int64_t total = 0;
  for (const TicketHolder& h : holders) {
    table.push_back(h.entry);
    total += h.entry.tickets;
  }
  PD_TRY_ASSIGN(draw::DrawSeed seed, PeriodSeed(tx, period));
  PD_TRY_ASSIGN(std::optional<size_t> winner, draw::WinningRow(seed, table));
  r = DrawResult{};
  r.period = period;
  r.prize = options_.prize_money;
  r.total_tickets = total;
  if (winner) {
    r.winner_id = table[*winner].player_id;
    r.winner_name = holders[*winner].name;
    r.winner_tickets = table[*winner].tickets;
  }
  r.seed = draw::Hex(seed);
  r.commitment = draw::Commitment(seed);
  r.table_digest = draw::Hex(draw::TableDigest(table));
  PD_TRY(tx.InsertDraw(r, now));
  for (const draw::DrawEntry& e : table) PD_TRY(tx.InsertDrawEntry(period, e));
  PD_TRY(tx.MoveCounters(period, current));
  // Every player, also those without activity in the period, starts the new one
  // with first_login 0, so that each client clears its local puzzle progress.
  PD_TRY(tx.ClearFirstLogins());
  return true;
}

void StoreRules::SeedCurrentPeriod(int64_t now) {
  const int64_t current = draw::PeriodEnd(now);
  // Every request passes here: once the period is seeded, without a lock.
  if (seeded_period_.load(std::memory_order_acquire) == current) return;
  std::lock_guard lock(seeded_mutex_);
  if (seeded_period_.load(std::memory_order_relaxed) == current) return;
  // A failure here fails no request: the commitment's own request reports it,
  // and the draw tries again at its time.
  auto seeded = Transact("seed", Access::kWrite, [&](StoreTx& tx) -> Result<void> {
    PD_TRY(PeriodSeed(tx, current));
    return Ok();
  });
  if (!seeded.ok())
    spdlog::error("draw: no seed for period {}: {}", current, seeded.error().message);
  seeded_period_.store(current, std::memory_order_release);
}

}  // namespace pd::devserver::store
