// How a button is drawn: a tab of the tab bar (with its icon), an image button
// (a sprite with its channel glyph), a text link, or a filled or outlined pill;
// and the rules its label follows. Board cells are drawn with the board. Part of
// SceneRenderer.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/render/board_drawing.h"
#include "app/render/draw_style.h"
#include "app/render/renderer.h"
#include "app/render/sprites.h"
#include "app/render/theme.h"

namespace pd::app::render {

namespace {

float ButtonRadius(ImVec2 min, ImVec2 max) {
  return std::min((max.y - min.y) * 0.5f, 26.0f);
}

// A filled button's colour, before hover and press.
ImU32 ButtonFill(const platform::Element& e) {
  switch (e.style) {
    case platform::ElementStyle::kPrimaryButton:
    case platform::ElementStyle::kSwitchOn:
      return theme::kGold;
    case platform::ElementStyle::kDangerButton:
      return theme::kDanger;
    case platform::ElementStyle::kDigit:
    case platform::ElementStyle::kSwitchOff:
      return theme::kControl;
    default:
      return ToU32(e.button->color);
  }
}

}  // namespace

bool LabelDrawnBold(const platform::Element& button) {
  if (!button.button || !button.button->interactable || !button.button->image.empty()) return false;
  switch (button.style) {
    case platform::ElementStyle::kTab:
    case platform::ElementStyle::kTabFocus:
    case platform::ElementStyle::kLink:
    case platform::ElementStyle::kSecondaryButton:
      return false;
    default:
      return !IsBoardCell(button.style) && IsLight(ButtonFill(button));
  }
}

void SceneRenderer::DrawButton(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx) {
  const platform::ButtonFacet& b = *e.button;
  bool hovered = b.interactable && hover_clickable_ == &e;
  bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (e.style == platform::ElementStyle::kTab || e.style == platform::ElementStyle::kTabFocus) {
    DrawTab(e, min, max, hovered, ctx);
  } else if (!b.image.empty()) {
    DrawImageButton(e, min, max, hovered, pressed, ctx);
  } else if (!IsBoardCell(e.style)) {  // a cell is drawn with the board (DrawBoardPart)
    DrawFilledButton(e, min, max, hovered, pressed, ctx);
  }
}

void SceneRenderer::DrawTab(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered,
                            DrawContext& ctx) {
  platform::ElementStyle style = e.style;
  bool focus = style == platform::ElementStyle::kTabFocus;
  if (focus) {
    FillRect(min, max, WithAlpha(theme::kSurfaceHigh, ctx.alpha), 12);
    float cx = (min.x + max.x) * 0.5f;
    // Narrow enough to keep clear of a count badge on the tab's corner.
    FillRect(ImVec2(cx - 14, min.y + 2), ImVec2(cx + 14, min.y + 6),
             WithAlpha(theme::kGold, ctx.alpha), 2);
  } else if (hovered) {
    FillRect(min, max, WithAlpha(theme::kSurfaceHigh, ctx.alpha * 0.5f), 12);
  }
  ctx.text_override = focus ? theme::kGold : theme::kTextDim;
  ctx.bold = focus;
  // Tall tabs carry an icon over their label, as phone tab bars do.
  if (max.y - min.y >= 60) {
    float cx = (min.x + max.x) * 0.5f;
    if (DrawTabIcon(*list_, e.name(), ImVec2(cx, min.y + (max.y - min.y) * 0.38f), 24,
                    WithAlpha(ctx.text_override, ctx.alpha))) {
      ctx.label_band = true;
      ctx.tab_label_size = TabLabelSize(e, max.x - min.x, kTabLabelSize * text_scale());
    }
  }
}

float SceneRenderer::TabLabelSize(const platform::Element& tab, float tab_width, float largest) {
  const platform::Element* bar = tab.parent();
  if (!bar) return largest;
  if (auto it = tab_label_sizes_.find(bar); it != tab_label_sizes_.end()) return it->second;
  const float room = tab_width - 2 * kTabLabelPad;
  float size = largest;
  for (const auto& child : bar->children()) {
    if (child->destroyed() || !child->active_self() ||
        (child->style != platform::ElementStyle::kTab &&
         child->style != platform::ElementStyle::kTabFocus))
      continue;
    for (const platform::TextFacet* label : child->TextsInChildren()) {
      // Measured bold, as the highlighted tab draws it.
      while (size > 12) {
        ImFont* font = fonts_.Pick(size, true);
        if (font->CalcTextSizeA(size, 1e9f, 0, label->text.c_str()).x <= room) break;
        size -= 1;
      }
    }
  }
  tab_label_sizes_[bar] = size;
  return size;
}

void SceneRenderer::DrawImageButton(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered,
                                    bool pressed, DrawContext& ctx) {
  const platform::ButtonFacet& b = *e.button;
  ImU32 tint = b.interactable ? theme::Rgb(0xFFFFFF) : theme::Rgb(0x8A8A8A, 160);
  if (hovered) tint = theme::Rgb(0xFFFFFF);
  float inset = pressed ? 2.0f : 0.0f;
  DrawSprite(*list_, b.image, ImVec2(min.x + inset, min.y + inset),
             ImVec2(max.x - inset, max.y - inset), WithAlpha(tint, ctx.alpha), time_);
  // A mute button says what it mutes and whether it is muted (its red image).
  bool muted = b.image.find("Red") != std::string::npos;
  DrawChannelGlyph(
      *list_, e.name(), muted, ImVec2(min.x + inset, min.y + inset),
      ImVec2(max.x - inset, max.y - inset),
      WithAlpha(theme::Rgb(0xFFFFFF, 235), ctx.alpha * (b.interactable ? 1.0f : 0.6f)));
  if (!b.interactable) ctx.dimmed = true;
  // A small round icon cannot hold a word: its label goes underneath.
  ctx.label_below = (max.x - min.x) < 80;
}

void SceneRenderer::DrawFilledButton(platform::Element& e, ImVec2 min, ImVec2 max, bool hovered,
                                     bool pressed, DrawContext& ctx) {
  const platform::ButtonFacet& b = *e.button;
  float r = ButtonRadius(min, max);
  platform::ElementStyle style = e.style;
  ImU32 fill = ButtonFill(e);
  bool outline_only = style == platform::ElementStyle::kSecondaryButton;
  if (style == platform::ElementStyle::kLink) {
    // A text link: no box, the label in the accent colour.
    ctx.text_override = b.interactable ? theme::kGold : theme::kTextDim;
    if (hovered) FillRect(min, max, WithAlpha(theme::kSurfaceHigh, ctx.alpha * 0.6f), 10);
    return;
  }
  if (!b.interactable) {
    fill = theme::kSurfaceHigh;
    ctx.dimmed = true;
  } else if (pressed) {
    fill = theme::Darken(fill, theme::kPressDarken);
  } else if (hovered) {
    fill = theme::Lighten(fill, theme::kHoverLighten);
  }
  if (outline_only) {
    if (hovered) FillRect(min, max, WithAlpha(theme::kSurfaceHigh, ctx.alpha), r);
    list_->AddRect(min, max,
                   WithAlpha(b.interactable ? theme::kOutline : theme::kSurfaceHigh, ctx.alpha), r,
                   0, 1.5f);
    return;
  }
  if (!b.interactable) {
    // Flat and quiet: nothing to press here now.
    FillRect(min, max, WithAlpha(fill, ctx.alpha * 0.8f), r);
    list_->AddRect(min, max, WithAlpha(theme::kOutline, ctx.alpha * 0.6f), r, 0, 1);
    return;
  }
  // Flat pills on a soft drop shadow.
  FillRect(ImVec2(min.x, min.y + 3), ImVec2(max.x, max.y + 3),
           WithAlpha(theme::Rgb(0x000000, 70), ctx.alpha), r);
  FillRect(min, max, WithAlpha(fill, ctx.alpha), r);
  ctx.on_light = b.interactable && IsLight(fill);
  if (b.interactable && IsLight(fill)) ctx.bold = true;
  if (style == platform::ElementStyle::kDigit) {
    // The digit the tapped cell holds has no label: its key clears the cell.
    bool labelled = false;
    for (platform::TextFacet* t : e.TextsInChildren()) labelled = labelled || !t->text.empty();
    if (!labelled) DrawClearMark(*list_, min, max, WithAlpha(theme::kTextDim, ctx.alpha));
  }
}

}  // namespace pd::app::render
