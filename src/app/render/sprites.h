// The app's images, drawn as generated shapes at run time (nothing is loaded from
// files): round coloured icons, a gem, a ticket, the walking loading figure, and a
// plain tinted card for any other sprite name.
#pragma once

#include <string_view>

#include <imgui.h>

namespace pd::app::render {

// Draws sprite `name` (e.g. "Images/Button01_s_Green") filling [min, max], tinted
// by `tint` (its alpha fades the whole image). `time` drives animated sprites.
void DrawSprite(ImDrawList& list, std::string_view name, ImVec2 min, ImVec2 max, ImU32 tint,
                double time);

// The loading figure: a small prospector with a lamp; legs and arms swing while
// `walking` is set, and it stands still otherwise.
void DrawWalkingFigure(ImDrawList& list, ImVec2 min, ImVec2 max, bool walking, double time,
                       float alpha);

// A faceted red gem (the reward effect), centred in [min, max].
void DrawGem(ImDrawList& list, ImVec2 min, ImVec2 max, float alpha);

// A tab's icon, chosen by the tab's name (News, Chat, Tickets, Referrals,
// Results, Options), centred on `center` within `size` pixels. False when the name
// has no icon.
bool DrawTabIcon(ImDrawList& list, std::string_view tab_name, ImVec2 center, float size,
                 ImU32 color);

// The glyph on a sound channel's mute button, chosen by the button's name (a note
// for "music", a speaker for "sound"), struck through while `muted`, centred in
// [min, max]. False when the name has no glyph.
bool DrawChannelGlyph(ImDrawList& list, std::string_view button_name, bool muted, ImVec2 min,
                      ImVec2 max, ImU32 color);

// Multiplies colour `c` by `tint` channel by channel.
ImU32 Tint(ImU32 c, ImU32 tint);
ImU32 WithAlpha(ImU32 c, float alpha);

}  // namespace pd::app::render
