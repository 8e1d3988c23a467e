// libFuzzer target: the colour markup of the texts that opt in, and the plain
// runs of every other text.
#include <cstdint>
#include <string>

#include "app/render/rich_text.h"
#include "fuzz_support.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = pd::fuzz::AsText(data, size);
  const std::vector<pd::app::render::TextRun> runs = pd::app::render::ParseRichText(text);
  // Joins the texts of the runs in order, giving what a reader would see without the tags.
  std::string shown;
  for (size_t i = 0; i < runs.size(); ++i) {
    Check(!runs[i].text.empty(), "no empty run");
    // Neighbours of one colour must have been merged into a single run; the first run has nothing
    // before it to compare.
    if (i > 0) Check(runs[i].color != runs[i - 1].color, "neighbouring runs differ in colour");
    shown += runs[i].text;
  }
  Check(shown.size() <= text.size(), "markup only ever removes tags");
  // A closing tag alone does not count as markup: "a</color>" has no opening tag, so it must come
  // out unchanged.
  if (text.find("<color=#") == std::string_view::npos) {
    Check(shown == text, "a text without an opening tag reads as written");
  }
  const std::vector<pd::app::render::TextRun> plain = pd::app::render::PlainText(text);
  // Empty text gives no runs, not one empty run. The size test comes first so that plain[0] is
  // read only when it exists.
  Check(text.empty() ? plain.empty()
                     : (plain.size() == 1 && plain[0].text == text && !plain[0].color),
        "a text that did not opt in is one literal run");
  return 0;
}
