// Makes the period's puzzles: a random complete grid, then cells removed while the
// puzzle keeps exactly one solution, down to the difficulty's number of givens.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pd::devserver::sudoku {

using Grid = std::array<int, 81>;  // 0 = empty, 1..9 = digit

enum class Difficulty { kEasy, kMedium, kHard };

// "Easy", "Medium", "Hard".
std::string_view DifficultyName(Difficulty d);
std::optional<Difficulty> ParseDifficulty(std::string_view name);
// Givens left in a puzzle of that difficulty.
int TargetGivens(Difficulty d);

struct Puzzle {
  Grid givens{};
  Grid solution{};
};

// Uniform integer in [0, bound): a cryptographic source in production, a seeded
// one in tests that want a repeatable grid.
using RandomBelow = std::function<uint32_t(uint32_t bound)>;
RandomBelow CryptoRandomBelow();
// A repeatable source from `seed` (safe to share between threads): the same
// puzzles on every run, for screenshots and demonstrations.
RandomBelow SeededRandomBelow(uint32_t seed);

// Counts the solutions of `grid`, stopping at `limit`. Backtracking over bitmasks,
// filling the cell with the fewest candidates first.
int CountSolutions(const Grid& grid, int limit);
// True when `grid` is complete and every row, column and box holds 1..9 once.
bool IsSolvedGrid(const Grid& grid);

// Generates a puzzle with a unique solution and no more than the target givens
// plus a small slack when the time budget runs out first. Never fails: a full
// grid is always found quickly, and removal stops at the deadline.
Puzzle GeneratePuzzle(Difficulty d, const RandomBelow& random,
                      std::chrono::milliseconds budget = std::chrono::milliseconds(2000));

// 81 digits, "#"-separated, as the fetch reply carries them.
std::string GridToList(const Grid& grid);
// 81 characters '0'..'9', the stored form.
std::string GridToDigits(const Grid& grid);
std::optional<Grid> GridFromDigits(std::string_view digits);

}  // namespace pd::devserver::sudoku
