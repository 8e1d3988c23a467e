// The verifiable draw: a secret seed drawn at the start of a period, its SHA-256
// commitment published at once, the seed published after the draw, and the
// winner a fixed function of the seed and the period's ticket table that anyone
// can recompute. Pure functions, no store; the README states the same function.
//
// The winning ticket of a table of rows (player id, tickets), ascending by id,
// holding T tickets in all:
//   table text    = for each row "<player id> <tickets>\n" (decimal)
//   table digest  = SHA-256(table text)
//   for k = 0, 1, 2, ...:
//     h = SHA-256(seed (32 bytes) || table digest (32 bytes) || k (4 bytes, big-endian))
//     x = the first 8 bytes of h read big-endian
//     if x < 2^64 - (2^64 mod T): ticket = x mod T, stop
// The rows own consecutive ranges of tickets in table order, starting at 0; the
// winner is the row whose range holds the ticket.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pd::devserver::draw {

using DrawSeed = std::array<uint8_t, 32>;
using Digest = std::array<uint8_t, 32>;

struct DrawEntry {
  int64_t player_id = 0;
  int64_t tickets = 0;
  bool operator==(const DrawEntry&) const = default;
};

// A fresh seed from the system's secure randomness (libsodium).
DrawSeed RandomDrawSeed();

Digest Sha256(std::string_view bytes);
std::string Hex(const uint8_t* bytes, size_t n);
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  return Hex(bytes.data(), N);
}
// Exactly 64 hexadecimal digits (either case); nullopt otherwise.
std::optional<std::array<uint8_t, 32>> FromHex32(std::string_view hex);

// SHA-256 of the seed, as 64 lowercase hexadecimal digits.
std::string Commitment(const DrawSeed& seed);

std::string TableText(const std::vector<DrawEntry>& table);
Digest TableDigest(const std::vector<DrawEntry>& table);

// The winning ticket, 0 <= ticket < total; nullopt when the table holds no ticket.
// Fails for a table that is not ascending by id or has a negative count.
Result<std::optional<int64_t>> WinningTicket(const DrawSeed& seed,
                                             const std::vector<DrawEntry>& table);
// The index in `table` of the row that holds the winning ticket; nullopt when the
// table holds no ticket.
Result<std::optional<size_t>> WinningRow(const DrawSeed& seed, const std::vector<DrawEntry>& table);

// What the server exports of a drawn period, as text:
//   prizedraw-draw 1
//   period <epoch second of the period's end>
//   commitment <64 hex>
//   seed <64 hex>
//   winner <player id, 0 for none>
//   entries <row count>
//   <player id> <tickets>      (one line per row: the table text)
struct DrawExport {
  int64_t period = 0;
  std::string commitment;
  std::string seed;
  int64_t winner_id = 0;
  std::vector<DrawEntry> table;
};
std::string ExportText(const DrawExport& e);
// Fails, saying where, for text that is not an export.
Result<DrawExport> ParseExport(std::string_view text);

// What the store published of a drawn period.
struct PublishedDraw {
  int64_t period = 0;
  std::string seed;
  std::string commitment;
  std::string table_digest;
  int64_t winner_id = 0;
};
// Recomputes the draw from an export and holds it against what was published:
// the seed must hash to the commitment, the table must be the one drawn, and the
// winner must follow from both. Fails, saying which check did not hold.
Result<void> VerifyDraw(const DrawExport& exported, const PublishedDraw& published);

// Seeds are kept sealed (libsodium secretbox) until the draw publishes them, so
// that a copy of the store taken during the period does not tell the winner.
using SeedKey = std::array<uint8_t, 32>;
SeedKey RandomSeedKey();
std::string SealSeed(const DrawSeed& seed, const SeedKey& key);  // hex of nonce || box
// Fails for text that was not sealed with `key`.
Result<DrawSeed> OpenSeed(std::string_view sealed, const SeedKey& key);
// The key in `file` (64 hexadecimal digits), made (mode 0600) when the file does
// not exist. Fails for a file that holds no key or that others may read.
Result<SeedKey> LoadOrMakeSeedKey(const std::filesystem::path& file);

}  // namespace pd::devserver::draw
