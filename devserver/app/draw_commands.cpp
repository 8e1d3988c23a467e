/*
 * Reads one period's draw from the store and either prints its export or recomputes the draw from
 * an export. Verification loads the published row, takes the export from the store or a file, and
 * hands both to draw::VerifyDraw, so either source ends in the same check. Results go to stdout
 * and errors to stderr, with status 0 on success and 1 when a step fails.
 */
#include "devserver/app/draw_commands.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "devserver/draw/draw_proof.h"

namespace pd::devserver::app {
namespace {

using draw::DrawExport;
using store::DrawResult;

// Reads a file of at most 256 MiB.
pd::Result<void> ReadSmallFile(const std::filesystem::path& file, std::string* out) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return pd::Fail("cannot read " + file.string() + ": " + ec.message());
  // The limit is 268,435,456 bytes, tested before the resize so that an oversized file costs no
  // memory; a file of exactly that size passes.
  if (size > (256u << 20)) return pd::Fail(file.string() + " is too large for a draw export");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return pd::Fail("cannot open " + file.string());
  out->resize(size);
  size_t got = std::fread(out->data(), 1, size, f);
  std::fclose(f);
  // A short read, from an error or a file that shrank since it was measured, fails here; otherwise
  // the text would end in zero bytes.
  if (got != size) return pd::Fail("cannot read " + file.string());
  return pd::Ok();
}

}  // namespace

int VerifyDrawCommand(store::Store& db, int64_t period, const std::filesystem::path& file) {
  auto published = db.FindDraw(period);
  if (!published.ok()) {
    std::fprintf(stderr, "verify-draw: %s\n", published.error().message.c_str());
    return 1;
  }
  // There are two layers: the Result carries a store error, the optional inside it says whether
  // the period has a draw.
  if (!published.value()) {
    std::fprintf(stderr, "verify-draw: period %lld has not been drawn\n",
                 static_cast<long long>(period));
    return 1;
  }
  // d refers into published, so published must stay alive and unchanged until the last print.
  const DrawResult& d = *published.value();
  DrawExport exported;
  if (file.empty()) {
    auto e = db.ExportDraw(period);
    if (!e.ok() || !e.value()) {
      std::fprintf(stderr, "verify-draw: %s\n",
                   e.ok() ? "the period was drawn without a seed" : e.error().message.c_str());
      return 1;
    }
    exported = std::move(*e.value());
  } else {
    std::string text;
    if (auto read = ReadSmallFile(file, &text); !read) {
      std::fprintf(stderr, "verify-draw: %s\n", read.error().message.c_str());
      return 1;
    }
    auto parsed = draw::ParseExport(text);
    if (!parsed.ok()) {
      std::fprintf(stderr, "verify-draw: %s: %s\n", file.c_str(), parsed.error().message.c_str());
      return 1;
    }
    exported = std::move(parsed.value());
  }
  auto verified = draw::VerifyDraw(
      exported, draw::PublishedDraw{period, d.seed, d.commitment, d.table_digest, d.winner_id});
  if (!verified) {
    std::fprintf(stderr, "verify-draw: period %lld REFUSED: %s\n", static_cast<long long>(period),
                 verified.error().message.c_str());
    return 1;
  }
  std::printf(
      "verify-draw: period %lld verified: seed %s hashes to commitment %s; %zu rows, %lld tickets; "
      "winner "
      "player %lld\n",
      static_cast<long long>(period), d.seed.c_str(), d.commitment.c_str(), exported.table.size(),
      static_cast<long long>(d.total_tickets), static_cast<long long>(d.winner_id));
  return 0;
}

int ExportDrawCommand(store::Store& db, int64_t period) {
  auto e = db.ExportDraw(period);
  if (!e.ok()) {
    std::fprintf(stderr, "export-draw: %s\n", e.error().message.c_str());
    return 1;
  }
  if (!e.value()) {
    std::fprintf(stderr, "export-draw: period %lld has not been drawn with a seed\n",
                 static_cast<long long>(period));
    return 1;
  }
  // fputs adds no newline, so redirected output holds exactly the text ExportText made.
  std::fputs(draw::ExportText(*e.value()).c_str(), stdout);
  return 0;
}

}  // namespace pd::devserver::app
