// How each kind of element looks: panels, texts, buttons, toggles, sliders, input
// fields, images, the loading figure and the gem effect. Part of SceneRenderer.
#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>  // GetActiveID: which field has the keyboard
#include <imgui_stdlib.h>

#include "app/board_drawing.h"
#include "app/renderer.h"
#include "app/rich_text.h"
#include "app/sprites.h"
#include "app/text_layout.h"
#include "app/theme.h"

namespace pd::app {

namespace {

ImU32 ToU32(const platform::Color& c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

bool IsLight(ImU32 c) {
  float r = static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xFF);
  float g = static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xFF);
  float b = static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xFF);
  return 0.299f * r + 0.587f * g + 0.114f * b > 150;
}

bool IsWhiteish(const platform::Color& c) {
  return c.r > 225 && c.g > 225 && c.b > 225;
}

bool BoldStyle(platform::ElementStyle style) {
  return style == platform::ElementStyle::kTitle ||
         style == platform::ElementStyle::kPrimaryButton ||
         style == platform::ElementStyle::kCountdown || style == platform::ElementStyle::kPrize ||
         style == platform::ElementStyle::kTabFocus || style == platform::ElementStyle::kHeader ||
         style == platform::ElementStyle::kGem || style == platform::ElementStyle::kCellGiven;
}

float ButtonRadius(ImVec2 min, ImVec2 max) {
  return std::min((max.y - min.y) * 0.5f, 26.0f);
}

// A one-pixel rule on whole pixels: a 1 px ImGui line between pixel rows is split
// into two triangles by the software renderer, which then puts half of it a row
// lower (a visible step in the middle of the tab bar's edge).
void HorizontalRule(ImDrawList& list, float x0, float x1, float y, ImU32 color) {
  float row = std::floor(y);
  list.AddRectFilled(ImVec2(std::round(x0), row), ImVec2(std::round(x1), row + 1), color);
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

void SceneRenderer::DrawElement(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx) {
  platform::ElementStyle style = e.style;
  // Full-screen cards would only frame the screen: the background does that job.
  bool full = (max.x - min.x) >= width_ - 1 && (max.y - min.y) >= height_ - 1;
  float a = ctx.alpha;
  ++draw_seq_;
  if (collect_texts_) {
    // What hides the texts drawn before it.
    if (style == platform::ElementStyle::kPopup || style == platform::ElementStyle::kOverlay) {
      NoteCover(ImVec2(0, 0), ImVec2(width_, height_));
    } else if (((style == platform::ElementStyle::kPanel ||
                 style == platform::ElementStyle::kEntryPanel ||
                 style == platform::ElementStyle::kOffer) &&
                !full) ||
               style == platform::ElementStyle::kToast ||
               style == platform::ElementStyle::kTabBar ||
               style == platform::ElementStyle::kHeader ||
               style == platform::ElementStyle::kStatusBar ||
               style == platform::ElementStyle::kBannerSlot ||
               (e.image && e.image->sprite.empty() && e.image->color.a == 255)) {
      NoteCover(min, max);
    }
  }
  if (style == platform::ElementStyle::kPopup || style == platform::ElementStyle::kOverlay) {
    // A modal: the screen behind it dims; a smaller one sits on a raised card.
    // A full-screen one (the loading screen) hides what is behind it almost
    // entirely, so its own text reads cleanly.
    ImU32 scrim = full ? theme::Rgb(0x0B0C11, 235) : theme::kScrim;
    FillRect(ImVec2(0, 0), ImVec2(width_, height_), WithAlpha(scrim, a));
    if (!full && style == platform::ElementStyle::kPopup) {
      FillRect(ImVec2(min.x, min.y + 4), ImVec2(max.x, max.y + 6), theme::Rgb(0x000000, 90), 20);
      FillRect(min, max, WithAlpha(theme::kSurfaceHigh, a), 20);
      list_->AddRect(min, max, WithAlpha(theme::kGoldDim, a), 20, 0, 1.5f);
    }
  } else if (style == platform::ElementStyle::kToast) {
    // A notification over the scene: a raised card that dims nothing behind it.
    FillRect(ImVec2(min.x, min.y + 4), ImVec2(max.x, max.y + 6), theme::Rgb(0x000000, 110), 16);
    FillRect(min, max, WithAlpha(theme::kSurfaceHigh, a), 16);
    list_->AddRect(min, max, WithAlpha(theme::kGold, a), 16, 0, 1.5f);
  } else if ((style == platform::ElementStyle::kPanel ||
              style == platform::ElementStyle::kEntryPanel ||
              style == platform::ElementStyle::kOffer) &&
             !full) {
    ImU32 fill = style == platform::ElementStyle::kPanel ? theme::kSurface : theme::kSurfaceHigh;
    FillRect(min, max, WithAlpha(fill, a), 18);
    list_->AddRect(min, max, WithAlpha(theme::kOutline, a * 0.7f), 18, 0, 1);
  } else if (style == platform::ElementStyle::kTabBar ||
             style == platform::ElementStyle::kStatusBar) {
    FillRect(min, max, WithAlpha(theme::kSurface, a));
    HorizontalRule(*list_, min.x, max.x, min.y, WithAlpha(theme::kOutline, a));
  } else if (style == platform::ElementStyle::kHeader) {
    FillRect(min, max, WithAlpha(theme::kSurface, a));
    HorizontalRule(*list_, min.x, max.x, max.y - 1, WithAlpha(theme::kOutline, a * 0.6f));
  } else if (IsBoardStyle(style)) {
    DrawBoardPart(e, min, max, ctx);
  } else if (style == platform::ElementStyle::kBannerSlot) {
    // The banner advert's fixed slot: a quiet placeholder until an advert fills it.
    FillRect(min, max, WithAlpha(theme::kField, a), 8);
    list_->AddRect(min, max, WithAlpha(theme::kOutline, a), 8, 0, 1);
    const float label = 14 * text_scale();
    ImFont* f = fonts_.Pick(label, false);
    ImVec2 ts = f->CalcTextSizeA(label, 1e9f, 0, "Advertisement");
    list_->AddText(f, label, ImVec2((min.x + max.x - ts.x) * 0.5f, (min.y + max.y - ts.y) * 0.5f),
                   WithAlpha(theme::kTextDim, a), "Advertisement");  // full strength: AA contrast
  } else if (style == platform::ElementStyle::kBadge) {
    float r = std::min(max.x - min.x, max.y - min.y) * 0.5f;
    FillRect(min, max, WithAlpha(theme::kGold, a), r);
    ctx.on_light = true;
    ctx.bold = true;
  } else if ((style == platform::ElementStyle::kCountdown ||
              style == platform::ElementStyle::kPrize) &&
             !e.text) {
    // The two figures a player comes back for sit on a gold-edged card.
    FillRect(min, max, WithAlpha(theme::kSurface, a), 18);
    list_->AddRect(min, max, WithAlpha(theme::kGoldDim, a), 18, 0, 1.5f);
  }
  if (style == platform::ElementStyle::kGem && !e.image) {
    float ta = e.text ? e.text->color.a / 255.0f : 1.0f;
    DrawGem(*list_, min, max, ta * a);
  }
  if (e.animator) {
    // The loading figure: its animator decides whether it walks.
    DrawWalkingFigure(*list_, min, max, e.animator->GetBool("walking"), time_, a);
  } else if (e.image) {
    ImU32 tint = WithAlpha(ToU32(e.image->color), a);
    if (style == platform::ElementStyle::kGem) {
      DrawGem(*list_, min, max, (e.image->color.a / 255.0f) * a);
    } else if (e.image->sprite.empty()) {
      // An image without a sprite is a plain coloured area; full-screen ones square.
      FillRect(min, max, tint, full ? 0 : theme::kRadius);
    } else if (!e.button) {
      DrawSprite(*list_, e.image->sprite, min, max, tint, time_);
    }
  }
  AddTarget(e, min, max);
  if (e.button) DrawButton(e, min, max, ctx);
  if (e.toggle) DrawToggle(e, min, max, ctx);
  if (e.slider) DrawSlider(e, min, max, ctx);
  if (e.input) {
    DrawInput(e, min, max, ctx);
  } else if (e.text) {
    DrawText(e, min, max, ctx);
  }
}

SceneRenderer::TextSpec SceneRenderer::SpecFor(const platform::Element& e, ImVec2 min, ImVec2 max,
                                               const DrawContext& ctx) const {
  const platform::TextFacet& t = *e.text;
  const float scale = text_scale();
  TextSpec spec;
  spec.bold = ctx.bold || BoldStyle(e.style);
  float size = t.font_size * std::max(0.1f, e.local_scale.y);
  size = std::isfinite(size) ? std::clamp(size, 10.0f, 160.0f) : 24.0f;
  // Text links sit in rows: one size for all of them keeps a row even.
  if (e.style == platform::ElementStyle::kLink) size = std::min(size, 20.0f);
  spec.align = ParseAlign(t.align);
  if (e.button && t.align == "left") spec.align = HAlign::kCenter;
  spec.min = min;
  spec.max = max;
  if (e.toggle) spec.min.x += 64;  // right of the switch
  if (ctx.label_band) {
    // Under a tab's icon.
    spec.min.y = min.y + (max.y - min.y) * 0.6f;
    spec.max.y = max.y - 4;
    size = std::min(size, 15.0f);
  }
  if (ctx.label_below) {
    // As wide as the icon and a little more, so that the labels of icons side
    // by side never run into each other, whatever the text size.
    float cx = (min.x + max.x) * 0.5f;
    float half = (max.x - min.x) * 0.5f + 4;
    spec.min = ImVec2(cx - half, max.y + 1);
    spec.max = ImVec2(cx + half, max.y + 19);
    size = std::max(size, 13.0f);
  }
  spec.size = size * scale;
  spec.pad = e.button && (max.x - min.x) > 80 ? 12.0f : 2.0f;
  spec.wrap = (spec.max.x - spec.min.x) - 2 * spec.pad;
  // Larger text: a text keeps its size and its element grows (pushing what lies
  // below it), except in the fixed frame (header, tab bar, board), where it
  // grows only as far as its room allows. The label under an icon runs on below.
  if (ctx.in_list || ctx.label_below || (scale > 1 && !ctx.fixed)) {
    spec.mode = FitMode::kGrow;
  } else if (scale > 1) {
    spec.mode = FitMode::kFitRoom;
  }
  return spec;
}

void SceneRenderer::DrawText(platform::Element& e, ImVec2 min, ImVec2 max, const DrawContext& ctx) {
  const platform::TextFacet& t = *e.text;
  if (t.text.empty()) return;
  TextSpec spec = SpecFor(e, min, max, ctx);
  ImVec2 tmin = spec.min, tmax = spec.max;
  // Fitted once, then again only when the text, its size or its room changes.
  const FittedText& fit = fitted_.Get(
      &e,
      LayoutInputs{t.text, t.rich_text, spec.size, spec.bold, spec.wrap, tmax.y - tmin.y,
                   static_cast<int>(spec.mode)},
      [&] { return FitText(t, spec.size, spec.bold, spec.wrap, tmax.y - tmin.y, spec.mode); });
  float size = fit.size;
  ImFont* font = fonts_.Pick(size, spec.bold);
  const TextBlock& block = fit.block;
  // Still too tall: start at the rect's top and run on downwards.
  if (block.height() > (tmax.y - tmin.y)) tmax.y = tmin.y + block.height();
  ImU32 color = ToU32(t.color);
  if (ctx.text_override && IsWhiteish(t.color)) color = ctx.text_override;
  if ((e.style == platform::ElementStyle::kCountdown ||
       e.style == platform::ElementStyle::kPrize) &&
      IsWhiteish(t.color))
    color = theme::kGold;
  if (ctx.on_light && IsWhiteish(t.color)) color = theme::kTextOnGold;
  float alpha = ctx.alpha * (ctx.dimmed ? 0.55f : 1.0f);
  ImVec2 box_min(tmin.x + spec.pad, tmin.y), box_max(tmax.x - spec.pad, tmax.y);
  DrawTextBlock(*list_, block, font, size, box_min, box_max, spec.align, color, alpha);
  NoteText(e, block, spec.align, box_min, box_max, min, max, ctx);
}

SceneRenderer::FittedText SceneRenderer::FitText(const platform::TextFacet& t, float size,
                                                 bool bold, float wrap, float room,
                                                 FitMode mode) const {
  // Markup is interpreted only where the element opts in; everywhere else (chat,
  // names, anything a player typed) it is shown exactly as written.
  auto runs = RunsFor(t);
  ImFont* font = fonts_.Pick(size, bold);
  // Best fit: a word wider than its rect (a label in a small button) shrinks the
  // text down to 60 %; a text too tall for its rect shrinks at most to 80 %, so
  // that long texts stay readable and run on below their rect instead.
  auto widest_word_fits = [&]() {
    for (const auto& run : runs) {
      size_t start = 0;
      while (start <= run.text.size()) {
        size_t end = run.text.find_first_of(" \n", start);
        if (end == std::string::npos) end = run.text.size();
        std::string_view word(run.text.data() + start, end - start);
        if (!word.empty() &&
            font->CalcTextSizeA(size, 1e9f, 0, word.data(), word.data() + word.size()).x > wrap) {
          return false;
        }
        start = end + 1;
      }
    }
    return true;
  };
  const float word_floor = std::max(12.0f, size * 0.6f);
  // In the fixed frame larger text gives way down to the scene's own size (and
  // as far below it as at the normal size), so that it always fits its room.
  const float base = mode == FitMode::kFitRoom ? size / text_scale() : size;
  const float height_floor = std::max(13.0f, base * 0.8f);
  while (size > word_floor && !widest_word_fits()) {
    size = std::max(word_floor, size - 2);
    font = fonts_.Pick(size, bold);
  }
  TextBlock block = LayoutText(runs, *font, size, wrap);
  while (mode != FitMode::kGrow && size > height_floor && block.height() > room + 2) {
    size = std::max(height_floor, size - 2);
    font = fonts_.Pick(size, bold);
    block = LayoutText(runs, *font, size, wrap);
  }
  return FittedText{size, std::move(block)};
}

void SceneRenderer::DrawButton(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx) {
  const platform::ButtonFacet& b = *e.button;
  bool hovered = b.interactable && hover_clickable_ == &e;
  bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  float r = ButtonRadius(min, max);
  platform::ElementStyle style = e.style;
  if (style == platform::ElementStyle::kTab || style == platform::ElementStyle::kTabFocus) {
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
      }
    }
    return;
  }
  if (!b.image.empty()) {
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
    return;
  }
  if (IsBoardCell(style)) return;  // drawn with the board (DrawBoardPart)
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

void SceneRenderer::DrawToggle(platform::Element& e, ImVec2 min, ImVec2 max,
                               const DrawContext& ctx) {
  const platform::ToggleFacet& t = *e.toggle;
  float h = std::min(30.0f, max.y - min.y);
  float w = std::min(52.0f, std::max(h * 1.6f, (max.x - min.x)));
  ImVec2 tmin(min.x, (min.y + max.y - h) * 0.5f);
  ImVec2 tmax(tmin.x + w, tmin.y + h);
  ImU32 track = t.on ? theme::kGold : theme::kSurfaceHigh;
  FillRect(tmin, tmax, WithAlpha(track, ctx.alpha), h * 0.5f);
  // The normal colour marks the switch (the terms switch turns yellow when the
  // player tries to sign in without accepting).
  ImU32 ring = IsWhiteish(t.normal_color) ? theme::kOutline : ToU32(t.normal_color);
  float ring_width = IsWhiteish(t.normal_color) ? 1.5f : 3.0f;
  if (!t.on || !IsWhiteish(t.normal_color)) {
    list_->AddRect(tmin, tmax, WithAlpha(ring, ctx.alpha), h * 0.5f, 0, ring_width);
  }
  float knob = h * 0.5f - 3;
  ImVec2 kc(t.on ? tmax.x - h * 0.5f : tmin.x + h * 0.5f, (tmin.y + tmax.y) * 0.5f);
  list_->AddCircleFilled(kc, knob,
                         WithAlpha(t.on ? theme::kTextOnGold : theme::kTextDim, ctx.alpha), 24);
}

void SceneRenderer::DrawSlider(platform::Element& e, ImVec2 min, ImVec2 max,
                               const DrawContext& ctx) {
  platform::SliderFacet& s = *e.slider;
  float knob = std::min(14.0f, (max.y - min.y) * 0.5f);
  float x0 = min.x + knob, x1 = max.x - knob;
  float cy = (min.y + max.y) * 0.5f;
  if (platform::Element* dragging = Resolve(dragging_slider_);
      dragging == &e && x1 > x0 && s.max > s.min) {
    float mx = ImGui::GetIO().MousePos.x;
    float v = s.min + std::clamp((mx - x0) / (x1 - x0), 0.0f, 1.0f) * (s.max - s.min);
    if (v != s.value) {
      s.value = v;
      outcome_.slider_changed.push_back(e.ref());
    }
  }
  float f = s.max > s.min ? std::clamp((s.value - s.min) / (s.max - s.min), 0.0f, 1.0f) : 0.0f;
  float kx = x0 + (x1 - x0) * f;
  FillRect(ImVec2(x0, cy - 4), ImVec2(x1, cy + 4), WithAlpha(theme::kSurfaceHigh, ctx.alpha), 4);
  FillRect(ImVec2(x0, cy - 4), ImVec2(kx, cy + 4), WithAlpha(theme::kGold, ctx.alpha), 4);
  list_->AddCircleFilled(ImVec2(kx, cy), knob, WithAlpha(theme::kText, ctx.alpha), 24);
  list_->AddCircle(ImVec2(kx, cy), knob, WithAlpha(theme::kGold, ctx.alpha), 24, 2.5f);
}

ImFont* SceneRenderer::InputFont(const platform::Element& e, float width) const {
  float size = e.text && std::isfinite(e.text->font_size)
                   ? std::clamp(e.text->font_size, 16.0f, 30.0f)
                   : theme::kInputFontSize;
  size *= text_scale();
  ImFont* font = fonts_.Pick(size, false);
  // Larger text still shows the whole placeholder: the field's font steps down
  // until it fits (never below the scene's own size).
  const std::string& hint = e.input->placeholder;
  const float room = width - 2 * kFieldPadX - 8;
  const float floor = size / std::max(1.0f, text_scale());
  while (!hint.empty() && font->CalcTextSizeA(font->FontSize, 1e9f, 0, hint.c_str()).x > room) {
    ImFont* smaller = fonts_.Below(font->FontSize, false);
    if (!smaller || smaller->FontSize < floor - 0.5f) break;
    font = smaller;
  }
  return font;
}

void SceneRenderer::DrawInput(platform::Element& e, ImVec2 min, ImVec2 max,
                              const DrawContext& ctx) {
  platform::InputFieldFacet& in = *e.input;
  ImGui::PushID(static_cast<const void*>(&e));
  ImGuiID id = ImGui::GetID("##field");
  ImGui::PopID();
  bool active = ImGui::GetActiveID() == id;
  FillRect(min, max, WithAlpha(theme::kField, ctx.alpha), 12);
  list_->AddRect(min, max, WithAlpha(active ? theme::kGold : theme::kOutline, ctx.alpha), 12, 0,
                 active ? 2.0f : 1.5f);
  ImFont* font = InputFont(e, max.x - min.x);
  float pad_x = kFieldPadX;
  float pad_y = std::max(2.0f, ((max.y - min.y) - font->FontSize) * 0.5f);
  // The ImGui widget only where the player can reach the field (nothing drawn over
  // it), so that a popup above the form keeps the keyboard away from it.
  bool focus_here = Resolve(focus_next_) == &e;
  bool reachable = hover_ == &e || active || focus_here;
  if (reachable && window_) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x, pad_y));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(theme::kTextDim));
    ImGui::PushID(static_cast<const void*>(&e));
    ImGui::SetNextItemWidth(max.x - min.x);
    ImGuiInputTextFlags flags = in.password ? ImGuiInputTextFlags_Password : 0;
    // ImGui hands over the keyboard a frame after the request: the field keeps
    // being submitted until it has it (or the request runs out, see Frame).
    if (focus_here) ImGui::SetKeyboardFocusHere();
    // Tab belongs to the focus ring (KeyboardControls), not to ImGui's own tabbing.
    ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
    ImGui::InputTextWithHint("##field", in.placeholder.c_str(), &in.text, flags);
    ImGui::PopItemFlag();
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    if (ImGui::IsItemActive()) {
      typing_ = true;
      typing_in_ = e.ref();
      if (focus_here) focus_next_.reset();
    }
    return;
  }
  ImVec2 at(min.x + pad_x, min.y + pad_y);
  list_->PushClipRect(min, ImVec2(max.x - 8, max.y), true);
  if (in.text.empty()) {
    list_->AddText(font, font->FontSize, at, WithAlpha(theme::kTextDim, ctx.alpha),
                   in.placeholder.c_str());
    NotePlaceholder(e, font, at, ImVec2(max.x - 8, max.y));
  } else {
    // Masked as ImGui masks a password field, one '*' a character.
    std::string shown = in.text;
    if (in.password) {
      size_t chars = 0;
      for (unsigned char c : in.text) chars += (c & 0xC0) != 0x80;
      shown.assign(chars, '*');
    }
    list_->AddText(font, font->FontSize, at, WithAlpha(theme::kText, ctx.alpha), shown.c_str());
  }
  list_->PopClipRect();
}

}  // namespace pd::app
