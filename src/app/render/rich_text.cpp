/*
 * Turns colour markup into runs of text that each carry one colour or none. ParseRichText works in
 * three steps: it collects well-formed tags, pairs them with a stack, then walks the paired tags
 * and cuts the text between them into runs. Append builds the run list, and RunsFor chooses
 * between this parser and PlainText by the element's rich_text flag.
 */
#include "app/render/rich_text.h"

#include <cctype>

namespace pd::app::render {

namespace {

std::optional<platform::Color> ParseHexColor(std::string_view hex) {
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  // Alpha starts at 255, so six digits give an opaque colour: "FF8000" becomes 255, 128, 0, 255.
  unsigned v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < hex.size() / 2; ++i) {
    unsigned byte = 0;
    for (size_t k = 0; k < 2; ++k) {
      char c = hex[i * 2 + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      byte = byte * 16 +
             static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                       ? c - '0'
                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    v[i] = byte;
  }
  return platform::Color{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                         static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
}

void Append(std::vector<TextRun>& runs, std::string_view text,
            std::optional<platform::Color> color) {
  if (text.empty()) return;
  // Adjacent pieces of equal colour join into one run, and empty pieces add none.
  if (!runs.empty() && runs.back().color == color) {
    runs.back().text += text;
    return;
  }
  runs.push_back({std::string(text), color});
}

}  // namespace

std::vector<TextRun> ParseRichText(std::string_view text) {
  // First pass: find the tags that pair up, so that an unbalanced tag stays literal.
  struct Tag {
    size_t begin, end;  // [begin, end) in text
    bool open;
    std::optional<platform::Color> color;
    bool used = false;
  };
  std::vector<Tag> tags;
  constexpr std::string_view kOpen = "<color=#";
  constexpr std::string_view kClose = "</color>";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    if (text.substr(i, kClose.size()) == kClose) {
      tags.push_back({i, i + kClose.size(), false, std::nullopt});
    } else if (text.substr(i, kOpen.size()) == kOpen) {
      size_t gt = text.find('>', i);
      if (gt == std::string_view::npos) continue;
      auto color = ParseHexColor(text.substr(i + kOpen.size(), gt - i - kOpen.size()));
      if (color) tags.push_back({i, gt + 1, true, color});
    }
  }
  // A closing tag pairs with the nearest open one. In "<color=#FF0000>a<color=#00FF00>b</color>"
  // the second tag takes the close, so the first stays literal and only "b" is green.
  std::vector<size_t> stack;
  for (size_t t = 0; t < tags.size(); ++t) {
    if (tags[t].open) {
      stack.push_back(t);
    } else if (!stack.empty()) {
      tags[stack.back()].used = true;
      tags[t].used = true;
      stack.pop_back();
    }
  }
  std::vector<TextRun> runs;
  std::vector<platform::Color> colors;
  size_t pos = 0;
  for (auto& tag : tags) {
    // pos stays put here, so the unpaired tag's characters go out with the next piece.
    if (!tag.used) continue;
    std::optional<platform::Color> current =
        colors.empty() ? std::nullopt : std::optional<platform::Color>(colors.back());
    Append(runs, text.substr(pos, tag.begin - pos), current);
    if (tag.open) {
      colors.push_back(*tag.color);
    } else {
      // Never empty here, because used tags are balanced and an opening tag precedes its close.
      colors.pop_back();
    }
    pos = tag.end;
  }
  Append(runs, text.substr(pos), std::nullopt);
  return runs;
}

std::vector<TextRun> PlainText(std::string_view text) {
  if (text.empty()) return {};
  return {TextRun{std::string(text), std::nullopt}};
}

std::vector<TextRun> RunsFor(const platform::TextFacet& text) {
  return text.rich_text ? ParseRichText(text.text) : PlainText(text.text);
}

}  // namespace pd::app::render
