/*
 * Builds, solves and converts sudoku grids held as 81 row-major ints. GeneratePuzzle fills a grid
 * by randomized backtracking, then empties cells in random order, and after each removal
 * CountSolutions searches the remaining grid to see whether its solution is still unique. Both
 * searches choose their cell through BestCell and keep a Masks in step with the Grid, so a digit
 * set in one must be set in the other and undone in both. Randomness comes in through the caller's
 * RandomBelow.
 */
#include "devserver/sudoku/sudoku_generator.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

namespace pd::devserver::sudoku {
namespace {

constexpr uint16_t kAllDigits = 0x3FE;  // bits 1..9

// Cell 50 is row 5, column 5: 50 / 27 = 1 and (50 % 9) / 3 = 1, which gives box 1 * 3 + 1 = 4.
int BoxOf(int cell) {
  return (cell / 27) * 3 + (cell % 9) / 3;
}

struct Masks {
  std::array<uint16_t, 9> row{}, col{}, box{};
  bool Place(int cell, int digit) {
    uint16_t bit = static_cast<uint16_t>(1u << digit);
    int r = cell / 9, c = cell % 9, b = BoxOf(cell);
    // Tested before anything is written, so a refused digit leaves the masks as they were.
    if ((row[r] | col[c] | box[b]) & bit) return false;
    row[r] |= bit;
    col[c] |= bit;
    box[b] |= bit;
    return true;
  }
  // Clears the bits without checking them, so call it only for a digit that Place accepted;
  // otherwise it would free a digit another cell still holds.
  void Remove(int cell, int digit) {
    uint16_t bit = static_cast<uint16_t>(~(1u << digit));
    row[cell / 9] &= bit;
    col[cell % 9] &= bit;
    box[BoxOf(cell)] &= bit;
  }
  uint16_t Candidates(int cell) const {
    return static_cast<uint16_t>(kAllDigits & ~(row[cell / 9] | col[cell % 9] | box[BoxOf(cell)]));
  }
};

// Picks the empty cell with the fewest candidates; -1 when the grid is full.
int BestCell(const Grid& g, const Masks& m, uint16_t& candidates) {
  int best = -1;
  // One more than the nine possible candidates, so the first empty cell is taken even if it has
  // none; the caller's loop then tries nothing and backtracks.
  int best_count = 10;
  for (int i = 0; i < 81; ++i) {
    if (g[i] != 0) continue;
    uint16_t c = m.Candidates(i);
    int n = std::popcount(c);
    if (n < best_count) {
      best = i;
      best_count = n;
      candidates = c;
      if (n <= 1) break;
    }
  }
  return best;
}

void Count(Grid& g, Masks& m, int limit, int& found) {
  uint16_t cands = 0;
  int cell = BestCell(g, m, cands);
  if (cell < 0) {
    ++found;
    return;
  }
  // Testing `found` after each return lets a reached limit unwind the whole recursion, with `g`
  // and `m` restored on the way out.
  for (int d = 1; d <= 9 && found < limit; ++d) {
    if (!(cands & (1u << d))) continue;
    g[cell] = d;
    m.Place(cell, d);
    Count(g, m, limit, found);
    m.Remove(cell, d);
    g[cell] = 0;
  }
}

// On true the grid stays filled; on false `g` and `m` are back as they were on entry.
bool FillRandom(Grid& g, Masks& m, const RandomBelow& random) {
  uint16_t cands = 0;
  int cell = BestCell(g, m, cands);
  if (cell < 0) return true;
  std::vector<int> digits;
  for (int d = 1; d <= 9; ++d)
    if (cands & (1u << d)) digits.push_back(d);
  for (size_t i = digits.size(); i > 1; --i)
    std::swap(digits[i - 1], digits[random(static_cast<uint32_t>(i))]);
  for (int d : digits) {
    g[cell] = d;
    m.Place(cell, d);
    if (FillRandom(g, m, random)) return true;
    m.Remove(cell, d);
    g[cell] = 0;
  }
  return false;
}

// Expects empty masks; false for a value outside 0..9 or a digit repeated in a row, column or box.
bool LoadMasks(const Grid& g, Masks& m) {
  for (int i = 0; i < 81; ++i) {
    if (g[i] < 0 || g[i] > 9) return false;
    if (g[i] != 0 && !m.Place(i, g[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view DifficultyName(Difficulty d) {
  switch (d) {
    case Difficulty::kEasy:
      return "Easy";
    case Difficulty::kMedium:
      return "Medium";
    case Difficulty::kHard:
      return "Hard";
  }
  return "Easy";
}

std::optional<Difficulty> ParseDifficulty(std::string_view name) {
  if (name == "Easy") return Difficulty::kEasy;
  if (name == "Medium") return Difficulty::kMedium;
  if (name == "Hard") return Difficulty::kHard;
  return std::nullopt;
}

int TargetGivens(Difficulty d) {
  switch (d) {
    case Difficulty::kEasy:
      return 40;
    case Difficulty::kMedium:
      return 32;
    case Difficulty::kHard:
      return 26;
  }
  return 40;
}

RandomBelow CryptoRandomBelow() {
  return [](uint32_t bound) { return bound <= 1 ? 0u : randombytes_uniform(bound); };
}

RandomBelow SeededRandomBelow(uint32_t seed) {
  struct Source {
    std::mutex mutex;
    std::mt19937 engine;
  };
  // Copies of the returned function share this one engine and its lock, so they draw from a single
  // sequence.
  auto source = std::make_shared<Source>();
  source->engine.seed(seed);
  return [source](uint32_t bound) {
    if (bound <= 1) return 0u;
    std::lock_guard lock(source->mutex);
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(source->engine);
  };
}

int CountSolutions(const Grid& grid, int limit) {
  Grid g = grid;
  Masks m;
  if (!LoadMasks(g, m)) return 0;
  int found = 0;
  Count(g, m, limit, found);
  return found;
}

bool IsSolvedGrid(const Grid& grid) {
  Masks m;
  for (int i = 0; i < 81; ++i)
    if (grid[i] < 1 || grid[i] > 9 || !m.Place(i, grid[i])) return false;
  return true;
}

Puzzle GeneratePuzzle(Difficulty d, const RandomBelow& random, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  Puzzle best;
  // Above the 81 of a full grid, so the first attempt is kept whatever it reaches.
  int best_givens = 82;
  // A few attempts: greedy removal from one grid sometimes gets stuck above the
  // target; a fresh grid usually goes lower.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Puzzle p;
    Masks m;
    FillRandom(p.solution, m, random);
    p.givens = p.solution;
    std::array<int, 81> order;
    std::iota(order.begin(), order.end(), 0);
    for (size_t i = order.size(); i > 1; --i)
      std::swap(order[i - 1], order[random(static_cast<uint32_t>(i))]);
    int givens = 81;
    for (int cell : order) {
      if (givens <= TargetGivens(d)) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      int kept = p.givens[cell];
      p.givens[cell] = 0;
      // A limit of 2 is enough to tell unique from ambiguous. The count cannot be 0, because the
      // full solution still fits.
      if (CountSolutions(p.givens, 2) == 1) {
        --givens;
      } else {
        p.givens[cell] = kept;
      }
    }
    if (givens < best_givens) {
      best = p;
      best_givens = givens;
    }
    // For kHard the target is 26: an attempt stuck at 28 is kept as the best so far and another
    // grid is tried while time remains.
    if (best_givens <= TargetGivens(d) || std::chrono::steady_clock::now() > deadline) break;
  }
  return best;
}

std::string GridToList(const Grid& grid) {
  std::string out;
  for (int i = 0; i < 81; ++i) {
    if (i) out += '#';
    out += static_cast<char>('0' + grid[i]);
  }
  return out;
}

std::string GridToDigits(const Grid& grid) {
  std::string out(81, '0');
  for (int i = 0; i < 81; ++i) out[i] = static_cast<char>('0' + grid[i]);
  return out;
}

// Needs exactly 81 digits, with '0' for an empty cell; whether they obey the sudoku rules is not
// checked here.
std::optional<Grid> GridFromDigits(std::string_view digits) {
  if (digits.size() != 81) return std::nullopt;
  Grid g{};
  for (int i = 0; i < 81; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    g[i] = digits[i] - '0';
  }
  return g;
}

}  // namespace pd::devserver::sudoku
