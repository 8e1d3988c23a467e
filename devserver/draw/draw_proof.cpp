/*
 * Computes a prize draw from a seed and a ticket table, writes and reads the draw as export text,
 * and checks an export against published values. WinningTicket hashes the seed together with
 * TableDigest into a ticket number, WinningRow walks the rows to its owner, and VerifyDraw runs
 * both again on an export's seed and table. Because the digest is taken over TableText, the exact
 * bytes that function writes are part of the result: changing them changes winners and breaks the
 * check of earlier draws. SealSeed and OpenSeed stand apart from this and keep a seed encrypted
 * under a key.
 */
#include "devserver/draw/draw_proof.h"
#include "devserver/common/key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace pd::devserver::draw {
namespace {

constexpr std::string_view kExportMagic = "prizedraw-draw 1";
// Far more rows than any period holds; keeps a hostile export from growing memory.
constexpr size_t kMaxExportRows = 10'000'000;

// Takes the whole text as one decimal number or nothing: "12x", "+5", " 5" and an empty text give
// nullopt, as does a number outside int64_t. A minus sign is accepted, so the sign of a count has
// to be checked separately.
std::optional<int64_t> ToInt64(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Returns -1 for a character that is no hexadecimal digit; callers test for it before they combine
// two values into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DrawSeed RandomDrawSeed() {
  DrawSeed s;
  randombytes_buf(s.data(), s.size());
  return s;
}

Digest Sha256(std::string_view bytes) {
  Digest d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return d;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 163 becomes "a3".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::optional<std::array<uint8_t, 32>> FromHex32(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string Commitment(const DrawSeed& seed) {
  // Hashes the 32 raw bytes of the seed, not their hexadecimal text, which would give a different
  // commitment.
  return Hex(Sha256(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size())));
}

// Rows (7, 3) and (9, 2) give "7 3\n9 2\n"; an empty table gives an empty text.
std::string TableText(const std::vector<DrawEntry>& table) {
  std::string out;
  for (const auto& e : table)
    out += std::to_string(e.player_id) + " " + std::to_string(e.tickets) + "\n";
  return out;
}

Digest TableDigest(const std::vector<DrawEntry>& table) {
  return Sha256(TableText(table));
}

Result<std::optional<int64_t>> WinningTicket(const DrawSeed& seed,
                                             const std::vector<DrawEntry>& table) {
  uint64_t total = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].tickets < 0) return Fail("draw: a row holds a negative ticket count");
    // Strictly ascending, so a repeated id is refused too. A set of rows then has one possible
    // order, and so one digest.
    if (i > 0 && table[i].player_id <= table[i - 1].player_id)
      return Fail("draw: the table is not ascending by id");
    // The sum cannot wrap: total and the row are each at most INT64_MAX here, and together stay
    // below 2^64. The check that follows keeps the winning ticket within int64_t.
    total += static_cast<uint64_t>(table[i].tickets);
    if (total > static_cast<uint64_t>(INT64_MAX))
      return Fail("draw: the table holds too many tickets");
  }
  // Has to come before the modulo by total below, which would otherwise divide by zero.
  if (total == 0) return std::optional<int64_t>();
  const Digest digest = TableDigest(table);
  // The largest multiple of `total` that fits in 2^64: values at or above it are
  // drawn again, so that every ticket is equally likely.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % total + 1) % total;
  uint8_t input[32 + 32 + 4];
  std::copy(seed.begin(), seed.end(), input);
  std::copy(digest.begin(), digest.end(), input + 32);
  // A new k changes the hash input, so each retry gets another x. With total 3, 2^64 mod 3 is 1,
  // limit is 2^64 - 2 and only x = 2^64 - 1 is drawn again; with total 4 no value is.
  for (uint32_t k = 0;; ++k) {
    // Written byte by byte so that the hash does not depend on the machine's byte order: k = 258
    // gives 0, 0, 1, 2.
    input[64] = static_cast<uint8_t>(k >> 24);
    input[65] = static_cast<uint8_t>(k >> 16);
    input[66] = static_cast<uint8_t>(k >> 8);
    input[67] = static_cast<uint8_t>(k);
    Digest h = Sha256(std::string_view(reinterpret_cast<const char*>(input), sizeof input));
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | h[i];
    // `limit` is the last value kept: 2^64 - (2^64 mod T) - 1, written without 2^64.
    if (x <= limit) return std::optional<int64_t>(static_cast<int64_t>(x % total));
  }
}

Result<std::optional<size_t>> WinningRow(const DrawSeed& seed,
                                         const std::vector<DrawEntry>& table) {
  PD_TRY_ASSIGN(std::optional<int64_t> ticket, WinningTicket(seed, table));
  if (!ticket) return std::optional<size_t>();
  int64_t left = *ticket;
  for (size_t i = 0; i < table.size(); ++i) {
    // With ticket counts 3, 0, 2 and ticket 3, the first row leaves 0, the second cannot hold it
    // because 0 < 0 is false, and the third wins. A row without tickets is therefore never chosen.
    if (left < table[i].tickets) return std::optional<size_t>(i);
    left -= table[i].tickets;
  }
  return Fail("draw: the winning ticket is past the table");  // unreachable for a checked table
}

std::string ExportText(const DrawExport& e) {
  std::string out(kExportMagic);
  out += "\nperiod " + std::to_string(e.period) + "\ncommitment " + e.commitment + "\nseed " +
         e.seed + "\nwinner " + std::to_string(e.winner_id) + "\nentries " +
         std::to_string(e.table.size()) + "\n";
  return out + TableText(e.table);
}

Result<DrawExport> ParseExport(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return Fail("draw export: the last line has no line end");
    // These are views into the caller's text; what the export keeps is copied into strings or
    // parsed into numbers before the return.
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    // Tested inside the loop, so that reading stops as soon as the bound is passed.
    if (lines.size() > kMaxExportRows + 6) return Fail("draw export: too many lines");
  }
  if (lines.size() < 6 || lines[0] != kExportMagic)
    return Fail("draw export: not a prizedraw draw export");
  auto field = [&](size_t i, std::string_view key) -> std::optional<std::string_view> {
    std::string_view l = lines[i];
    // On a line shorter than the key, substr returns what there is and the comparison fails, so
    // the second substr is reached only when its start is in range.
    if (l.substr(0, key.size() + 1) != std::string(key) + " ") return std::nullopt;
    return l.substr(key.size() + 1);
  };
  DrawExport e;
  auto period = field(1, "period");
  auto commitment = field(2, "commitment");
  auto seed = field(3, "seed");
  auto winner = field(4, "winner");
  auto entries = field(5, "entries");
  if (!period || !ToInt64(*period)) return Fail("draw export: line 2 is not \"period N\"");
  if (!commitment || !FromHex32(*commitment))
    return Fail("draw export: line 3 is not \"commitment\" and 64 hex digits");
  if (!seed || !FromHex32(*seed))
    return Fail("draw export: line 4 is not \"seed\" and 64 hex digits");
  if (!winner || !ToInt64(*winner)) return Fail("draw export: line 5 is not \"winner N\"");
  auto count = entries ? ToInt64(*entries) : std::nullopt;
  // The sign is tested before the cast, since -1 would become a huge size_t. An export of 8 lines
  // has to say 2 here.
  if (!count || *count < 0 || static_cast<size_t>(*count) != lines.size() - 6) {
    return Fail("draw export: line 6 does not give the number of table rows that follow");
  }
  e.period = *ToInt64(*period);
  e.commitment = std::string(*commitment);
  e.seed = std::string(*seed);
  e.winner_id = *ToInt64(*winner);
  for (size_t i = 6; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    size_t sp = l.find(' ');
    auto id = sp == std::string_view::npos ? std::nullopt : ToInt64(l.substr(0, sp));
    // Splits at the first space, so a row with a second space fails as a number. Row order and
    // negative counts are left to WinningTicket.
    auto tickets = sp == std::string_view::npos ? std::nullopt : ToInt64(l.substr(sp + 1));
    if (!id || !tickets)
      return Fail("draw export: line " + std::to_string(i + 1) +
                  " is not \"<player id> <tickets>\"");
    e.table.push_back(DrawEntry{*id, *tickets});
  }
  return e;
}

Result<void> VerifyDraw(const DrawExport& exported, const PublishedDraw& published) {
  if (exported.period != published.period) {
    return Fail("the export is of period " + std::to_string(exported.period) + ", not " +
                std::to_string(published.period));
  }
  if (published.seed.empty() || published.commitment.empty())
    return Fail("the period was drawn without a seed");
  auto seed = FromHex32(exported.seed);
  if (!seed) return Fail("the export's seed is not 64 hexadecimal digits");
  // Commitment writes lowercase digits and the texts are compared as they are, so a commitment in
  // capitals passes ParseExport but fails here.
  if (Commitment(*seed) != exported.commitment)
    return Fail("the seed does not hash to the export's commitment");
  if (exported.commitment != published.commitment)
    return Fail("the commitment is not the one published for the period");
  if (exported.seed != published.seed)
    return Fail("the seed is not the one published for the period");
  if (Hex(TableDigest(exported.table)) != published.table_digest) {
    return Fail("the ticket table is not the one the period was drawn from");
  }
  PD_TRY_ASSIGN(std::optional<size_t> row, WinningRow(*seed, exported.table));
  // A table without tickets has no winner, which is recorded as player 0.
  const int64_t winner = row ? exported.table[*row].player_id : 0;
  if (winner != published.winner_id) {
    return Fail("the seed and table give player " + std::to_string(winner) + ", but player " +
                std::to_string(published.winner_id) + " was published as the winner");
  }
  // The export's own winner line is compared last and never used to find the winner.
  if (winner != exported.winner_id) {
    return Fail("the export names player " + std::to_string(exported.winner_id) +
                " as the winner; the seed and table give " + std::to_string(winner));
  }
  return Ok();
}

SeedKey RandomSeedKey() {
  SeedKey k;
  crypto_secretbox_keygen(k.data());
  return k;
}

std::string SealSeed(const DrawSeed& seed, const SeedKey& key) {
  // 24 bytes of nonce, 16 of authentication tag and 32 of encrypted seed: 72 bytes, or 144
  // hexadecimal digits.
  uint8_t out[crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 32];
  // Secretbox needs a nonce that is not used twice with one key, so each call draws a new one. It
  // goes in front because OpenSeed needs it to decrypt.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, seed.data(), seed.size(), out,
                        key.data());
  return Hex(out, sizeof out);
}

Result<DrawSeed> OpenSeed(std::string_view sealed, const SeedKey& key) {
  constexpr size_t kBytes = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 32;
  // The exact length is checked first, which keeps the reads from sealed in range in the loop
  // below.
  if (sealed.size() != kBytes * 2) return Fail("draw: a sealed seed of the wrong length");
  uint8_t in[kBytes];
  for (size_t i = 0; i < kBytes; ++i) {
    int hi = HexValue(sealed[2 * i]), lo = HexValue(sealed[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail("draw: a sealed seed that is not hexadecimal");
    in[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  DrawSeed seed;
  // The tag covers the whole box, so an altered byte fails here with the same message as a
  // different key.
  if (crypto_secretbox_open_easy(seed.data(), in + crypto_secretbox_NONCEBYTES,
                                 kBytes - crypto_secretbox_NONCEBYTES, in, key.data()) != 0) {
    return Fail(
        "draw: the seed was sealed with another key (is --draw-key the one the other processes "
        "use?)");
  }
  return seed;
}

Result<SeedKey> LoadOrMakeSeedKey(const std::filesystem::path& file) {
  return common::LoadOrMakeKeyFile(file, "draw key");
}

}  // namespace pd::devserver::draw
