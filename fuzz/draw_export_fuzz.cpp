// libFuzzer target: the draw's export as --verify-draw --draw-file reads it
// (anyone may hand one in). Invariants: an export that reads writes back to text
// that reads as the same export, and checking it against what a store published
// never crashes whatever it holds.
#include <cstdint>
#include <string>

#include "devserver/draw/draw_proof.h"
#include "fuzz_support.h"

using pd::fuzz::Check;
namespace draw = pd::devserver::draw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto e = draw::ParseExport(pd::fuzz::AsText(data, size));
  if (!e) {
    Check(!e.error().message.empty(), "a refusal says why");
    return 0;
  }
  const std::string text = draw::ExportText(*e);
  auto again = draw::ParseExport(text);
  Check(again.ok(), "a written export reads");
  Check(again->period == e->period && again->commitment == e->commitment &&
            again->seed == e->seed && again->winner_id == e->winner_id && again->table == e->table,
        "an export reads back as written");
  Check(draw::ExportText(*again) == text, "writing is the same each time");
  // Held against a publication that says what the export says: the checks run
  // through the seed, the table and the winner without crashing, whatever the
  // table's numbers.
  draw::PublishedDraw published{e->period, e->seed, e->commitment, "", e->winner_id};
  (void)draw::VerifyDraw(*e, published);
  return 0;
}
