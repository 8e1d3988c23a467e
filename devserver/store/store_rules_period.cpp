// The rules of the period's counters: advert tickets and the daily puzzles.
#include "devserver/store/store_rules.h"
#include "devserver/store/store_rules_run.h"

namespace pd::devserver::store {

using draw::EpochSeconds;
using sudoku::Difficulty;

Result<Counters> StoreRules::GetCounters(int64_t player_id) {
  PD_TRY(RunDueDraws());
  // A player with a row of the period has it until the next draw moves it on:
  // read without the write lock, which only a player's first load of a period
  // needs.
  PD_TRY_ASSIGN(std::optional<Counters> existing,
                Run<std::optional<Counters>>("counters", Access::kRead, [&](StoreTx& tx) {
                  return tx.ReadCounters(player_id);
                }));
  if (existing) return *existing;
  return Run<Counters>("counters", Access::kWrite, [&](StoreTx& tx) -> Result<Counters> {
    PD_TRY(tx.EnsureCounters(player_id, CurrentPeriod()));
    PD_TRY_ASSIGN(std::optional<Counters> c, tx.ReadCounters(player_id));
    // No row: the player is gone; the counters of nobody are zero.
    return c.value_or(Counters{});
  });
}

Result<void> StoreRules::MarkFirstLoginSeen(int64_t player_id) {
  return Transact("first login", Access::kWrite,
                  [&](StoreTx& tx) { return tx.MarkFirstLoginSeen(player_id); });
}

Result<AwardOutcome> StoreRules::AwardAdvert(int64_t player_id, AdvertKind kind, int64_t maximum,
                                             int64_t& tickets, std::string_view award_id) {
  PD_TRY(RunDueDraws());
  // The look-up, the count and the note of the id commit together: a report
  // repeated at the same moment over the other door waits, then finds the note.
  return Run<AwardOutcome>(
      "advert award", Access::kWrite, [&](StoreTx& tx) -> Result<AwardOutcome> {
        PD_TRY(tx.EnsureCounters(player_id, CurrentPeriod()));
        if (!award_id.empty()) {
          PD_TRY(tx.LockCounters(player_id));
          PD_TRY_ASSIGN(std::optional<bool> credited, tx.AwardCredited(player_id, award_id));
          if (credited) {
            PD_TRY_ASSIGN(tickets, tx.Tickets(player_id));
            return *credited ? AwardOutcome::kAlreadyCounted : AwardOutcome::kLimitReached;
          }
        }
        PD_TRY_ASSIGN(bool awarded, tx.CountAdvert(player_id, kind, maximum));
        if (!award_id.empty()) {
          PD_TRY(tx.NoteAward(player_id, award_id, kind, awarded, EpochSeconds(Now())));
        }
        if (awarded) PD_TRY(CreditPendingReferral(tx, player_id));
        PD_TRY_ASSIGN(tickets, tx.Tickets(player_id));
        return awarded ? AwardOutcome::kAwarded : AwardOutcome::kLimitReached;
      });
}

Result<bool> StoreRules::LoadPuzzles(int64_t period, std::array<sudoku::Puzzle, 3>& out,
                                     bool (&have)[3]) {
  PD_TRY_ASSIGN(std::vector<PuzzleRow> rows,
                Run<std::vector<PuzzleRow>>("puzzles", Access::kRead,
                                            [&](StoreTx& tx) { return tx.PuzzleRows(period); }));
  for (const PuzzleRow& row : rows) {
    auto d = sudoku::ParseDifficulty(row.difficulty);
    auto g = sudoku::GridFromDigits(row.givens);
    auto s = sudoku::GridFromDigits(row.solution);
    if (!d || !g || !s) continue;
    out[static_cast<int>(*d)] = sudoku::Puzzle{*g, *s};
    have[static_cast<int>(*d)] = true;
  }
  return have[0] && have[1] && have[2];
}

Result<std::array<sudoku::Puzzle, 3>> StoreRules::PeriodPuzzles() {
  constexpr Difficulty kAll[3] = {Difficulty::kEasy, Difficulty::kMedium, Difficulty::kHard};
  const int64_t period = CurrentPeriod();
  std::array<sudoku::Puzzle, 3> out;
  bool have[3] = {false, false, false};
  PD_TRY_ASSIGN(bool complete, LoadPuzzles(period, out, have));
  if (complete) return out;
  // One request generates while the others wait for its puzzles: at the start of
  // a period every request would otherwise spend seconds of CPU on a set that
  // the store then throws away. Another process may generate as well; the first
  // set stored stays.
  std::lock_guard generating(generate_mutex_);
  PD_TRY_ASSIGN(complete, LoadPuzzles(period, out, have));
  if (complete) return out;
  // Generated outside any transaction, so other requests go on meanwhile.
  for (Difficulty d : kAll) {
    if (have[static_cast<int>(d)]) continue;
    sudoku::Puzzle p = sudoku::GeneratePuzzle(
        d, options_.puzzle_random ? options_.puzzle_random : options_.random);
    PD_TRY(Transact("puzzles", Access::kWrite, [&](StoreTx& tx) {
      return tx.InsertPuzzle(
          period, PuzzleRow{std::string(sudoku::DifficultyName(d)), sudoku::GridToDigits(p.givens),
                            sudoku::GridToDigits(p.solution)});
    }));
  }
  PD_TRY_ASSIGN(complete, LoadPuzzles(period, out, have));
  if (complete) return out;
  return Fail("db: the puzzles of period " + std::to_string(period) + " are stored damaged");
}

Result<SubmitOutcome> StoreRules::SubmitPuzzle(int64_t player_id, Difficulty d,
                                               const sudoku::Grid& cells) {
  PD_TRY_ASSIGN(auto puzzles, PeriodPuzzles());
  const sudoku::Puzzle& p = puzzles[static_cast<int>(d)];
  // The solution is unique, so a correct board equals it; the check against the
  // rules as well keeps a damaged stored solution from ever paying out.
  const bool correct = cells == p.solution && sudoku::IsSolvedGrid(cells);
  PD_TRY(RunDueDraws());
  return Run<SubmitOutcome>(
      "puzzle submission", Access::kWrite, [&](StoreTx& tx) -> Result<SubmitOutcome> {
        const int64_t period = CurrentPeriod();
        const std::string_view difficulty = sudoku::DifficultyName(d);
        PD_TRY(tx.EnsureCounters(player_id, period));
        // Boards can be posted as fast as requests go: the record is bounded per
        // player and puzzle, and later boards are still graded.
        PD_TRY_ASSIGN(int64_t kept, tx.SubmissionCount(player_id, period, difficulty));
        if (kept < options_.max_submissions_kept) {
          PD_TRY(tx.InsertSubmission(player_id, period, difficulty, correct, EpochSeconds(Now())));
        }
        if (!correct) return SubmitOutcome::kWrong;
        PD_TRY_ASSIGN(bool solved, tx.MarkSolved(player_id, d));
        if (!solved) return SubmitOutcome::kAlreadySolved;
        PD_TRY(CreditPendingReferral(tx, player_id));
        return SubmitOutcome::kCorrect;
      });
}

Result<int64_t> StoreRules::SubmissionCount(int64_t player_id, Difficulty d) {
  return Run<int64_t>("puzzle submissions", Access::kRead, [&](StoreTx& tx) {
    return tx.SubmissionCount(player_id, CurrentPeriod(), sudoku::DifficultyName(d));
  });
}

}  // namespace pd::devserver::store
