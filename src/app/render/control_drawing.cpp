// How the controls are drawn: the switch of a toggle, a slider (dragged with
// the pointer), and an input field, which is ImGui's own text widget where the
// player can reach it and its text drawn as it stands elsewhere. Part of
// SceneRenderer.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>  // GetActiveID, PushItemFlag: which field has the keyboard
#include <imgui_stdlib.h>

#include "app/render/draw_style.h"
#include "app/render/renderer.h"
#include "app/render/sprites.h"
#include "app/render/theme.h"

namespace pd::app::render {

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
  ImGui::PushID(static_cast<const void*>(&e));
  ImGuiID id = ImGui::GetID("##field");
  ImGui::PopID();
  bool active = ImGui::GetActiveID() == id;
  FillRect(min, max, WithAlpha(theme::kField, ctx.alpha), 12);
  list_->AddRect(min, max, WithAlpha(active ? theme::kGold : theme::kOutline, ctx.alpha), 12, 0,
                 active ? 2.0f : 1.5f);
  ImFont* font = InputFont(e, max.x - min.x);
  const ImVec2 pad(kFieldPadX, std::max(2.0f, ((max.y - min.y) - font->FontSize) * 0.5f));
  // The ImGui widget only where the player can reach the field (nothing drawn over
  // it), so that a popup above the form keeps the keyboard away from it.
  bool focus_here = Resolve(focus_next_) == &e;
  bool reachable = hover_ == &e || active || focus_here;
  if (reachable && input_) {
    DrawLiveField(e, min, max, font, pad, focus_here);
    return;
  }
  DrawFieldText(e, min, max, font, pad, ctx);
}

void SceneRenderer::DrawLiveField(platform::Element& e, ImVec2 min, ImVec2 max, ImFont* font,
                                  ImVec2 pad, bool focus_here) {
  platform::InputFieldFacet& in = *e.input;
  ImGui::SetCursorScreenPos(min);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pad);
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
}

void SceneRenderer::DrawFieldText(platform::Element& e, ImVec2 min, ImVec2 max, ImFont* font,
                                  ImVec2 pad, const DrawContext& ctx) {
  const platform::InputFieldFacet& in = *e.input;
  ImVec2 at(min.x + pad.x, min.y + pad.y);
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

}  // namespace pd::app::render
