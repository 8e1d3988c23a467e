// How an element is drawn: its surface by style (popups, toasts, cards, bars,
// the banner slot, badges), its image (sprites, plain areas, the gem, the loading
// figure), then the widgets of its facets in their own files. Part of
// SceneRenderer.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/render/board_drawing.h"
#include "app/render/draw_style.h"
#include "app/render/renderer.h"
#include "app/render/sprites.h"
#include "app/render/theme.h"

namespace pd::app::render {

namespace {

// A one-pixel rule on whole pixels: a 1 px ImGui line between pixel rows is split
// into two triangles by the software renderer, which then puts half of it a row
// lower (a visible step in the middle of the tab bar's edge).
void HorizontalRule(ImDrawList& list, float x0, float x1, float y, ImU32 color) {
  float row = std::floor(y);
  list.AddRectFilled(ImVec2(std::round(x0), row), ImVec2(std::round(x1), row + 1), color);
}

}  // namespace

void SceneRenderer::DrawTree(platform::Element& e, DrawContext ctx) {
  auto it = rects_.find(&e);
  if (it == rects_.end()) return;  // hidden
  auto [min, max] = it->second;
  if (FixedStyle(e.style)) ctx.fixed = true;
  // Lists, and canvases whose larger text scrolls, show their children only
  // inside their own rectangle.
  auto content = content_clip_.find(&e);
  bool clip = e.layout == "vertical" || content != content_clip_.end();
  if (clip) {
    ImVec2 cmin = content != content_clip_.end() ? content->second.first : min;
    ImVec2 cmax = content != content_clip_.end() ? content->second.second : max;
    if (!clips_.empty()) {
      cmin =
          ImVec2(std::max(cmin.x, clips_.back().first.x), std::max(cmin.y, clips_.back().first.y));
      cmax = ImVec2(std::min(cmax.x, clips_.back().second.x),
                    std::min(cmax.y, clips_.back().second.y));
    }
    clips_.push_back({cmin, cmax});
  }
  DrawElement(e, min, max, ctx);
  if (e.layout == "vertical") ctx.in_list = true;
  if (clip) {
    ctx.scrolled = true;
    list_->PushClipRect(clips_.back().first, clips_.back().second, true);
  }
  for (auto& child : e.children()) {
    if (child->canvas) continue;  // its own layer
    DrawTree(*child, ctx);
  }
  if (clip) {
    list_->PopClipRect();
    clips_.pop_back();
  }
}

void SceneRenderer::DrawElement(platform::Element& e, ImVec2 min, ImVec2 max, DrawContext& ctx) {
  // Full-screen cards would only frame the screen: the background does that job.
  bool full = (max.x - min.x) >= width_ - 1 && (max.y - min.y) >= height_ - 1;
  ++draw_seq_;
  if (collect_texts_) NoteCoverOf(e, min, max, full);
  DrawSurfaceOf(e, min, max, full, ctx);
  DrawImage(e, min, max, full, ctx);
  AddTarget(e, min, max);
  if (e.button) {
    ctx.in_button = true;
    DrawButton(e, min, max, ctx);
  }
  if (e.toggle) DrawToggle(e, min, max, ctx);
  if (e.slider) DrawSlider(e, min, max, ctx);
  if (e.input) {
    DrawInput(e, min, max, ctx);
  } else if (e.text) {
    DrawText(e, min, max, ctx);
  }
}

void SceneRenderer::NoteCoverOf(const platform::Element& e, ImVec2 min, ImVec2 max, bool full) {
  const platform::ElementStyle style = e.style;
  if (style == platform::ElementStyle::kPopup || style == platform::ElementStyle::kOverlay) {
    NoteCover(ImVec2(0, 0), ImVec2(width_, height_));
  } else if (((style == platform::ElementStyle::kPanel ||
               style == platform::ElementStyle::kEntryPanel ||
               style == platform::ElementStyle::kOffer) &&
              !full) ||
             style == platform::ElementStyle::kToast || style == platform::ElementStyle::kTabBar ||
             style == platform::ElementStyle::kHeader ||
             style == platform::ElementStyle::kStatusBar ||
             style == platform::ElementStyle::kBannerSlot ||
             (e.image && e.image->sprite.empty() && e.image->color.a == 255)) {
    NoteCover(min, max);
  }
}

void SceneRenderer::DrawSurfaceOf(platform::Element& e, ImVec2 min, ImVec2 max, bool full,
                                  DrawContext& ctx) {
  const platform::ElementStyle style = e.style;
  const float a = ctx.alpha;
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
}

void SceneRenderer::DrawImage(platform::Element& e, ImVec2 min, ImVec2 max, bool full,
                              const DrawContext& ctx) {
  const platform::ElementStyle style = e.style;
  const float a = ctx.alpha;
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
}

}  // namespace pd::app::render
