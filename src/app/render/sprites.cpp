/*
 * Turns names into pictures by adding circles, quads, lines and arcs to the caller's draw list;
 * nothing is kept between calls, so a frame's image depends on the arguments alone. DrawSprite,
 * DrawTabIcon and DrawChannelGlyph look for keywords in a name through Contains, and the first
 * branch that matches wins. The painters behind them take a unit from the size they are given and
 * place their points as multiples of it, so a shape scales as a whole. Later shapes cover earlier
 * ones, which makes the order of calls part of each picture. Colours are faded or shaded through
 * Tint and WithAlpha before they reach the list.
 */
#include "app/render/sprites.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/render/theme.h"

namespace pd::app::render {

namespace {

// Finds `what` anywhere in `s`, ignoring ASCII case, by lowering copies of both. It matches inside
// words too, so "Tickets" holds "ticket", and the callers' order of tests matters.
bool Contains(std::string_view s, std::string_view what) {
  auto lower = [](char c) {
    // tolower is defined only for unsigned char values and EOF; without the inner cast a UTF-8
    // byte could arrive as a negative number.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  std::string a(s), b(what);
  std::transform(a.begin(), a.end(), a.begin(), lower);
  std::transform(b.begin(), b.end(), b.begin(), lower);
  return a.find(b) != std::string::npos;
}

ImVec2 Center(ImVec2 min, ImVec2 max) {
  return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
}

// A glossy round icon: a base disc, a darker rim and a soft highlight.
void RoundIcon(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 base, ImU32 tint) {
  ImVec2 c = Center(min, max);
  // Half the shorter side, less one pixel to keep the edge inside the box. A box of 4 pixels or
  // less gives r <= 1 and draws nothing.
  float r = std::min(max.x - min.x, max.y - min.y) * 0.5f - 1;
  if (r <= 1) return;
  list.AddCircleFilled(c, r, Tint(theme::Rgb(0x000000, 90), tint), 40);
  // Eight percent smaller than the dark disc below it; what stays uncovered is the rim.
  list.AddCircleFilled(c, r * 0.92f, Tint(base, tint), 40);
  list.AddCircleFilled(ImVec2(c.x - r * 0.25f, c.y - r * 0.3f), r * 0.42f,
                       Tint(theme::Rgb(0xFFFFFF, 55), tint), 32);
  list.AddCircle(c, r * 0.92f, Tint(theme::Rgb(0xFFFFFF, 40), tint), 40, 1.5f);
}

// Everything scales with the height h; the width only places the notches and the dashed tear line.
// The notches are discs centred on the left and right edges, so half of each lies outside [min,
// max].
void Ticket(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 tint,
            ImU32 backdrop = theme::kSurface) {
  float h = max.y - min.y;
  float notch = h * 0.18f;
  list.AddRectFilled(min, max, Tint(theme::kGold, tint), h * 0.12f);
  ImVec2 c = Center(min, max);
  // The punched notches show what the ticket lies on.
  list.AddCircleFilled(ImVec2(min.x, c.y), notch, backdrop, 20);
  list.AddCircleFilled(ImVec2(max.x, c.y), notch, backdrop, 20);
  // Dashes of 0.07 h with gaps as long: for h = 100 they start at 15, 29, 43 and so on below the
  // top. With a height of zero the start is not below the end, so the zero step cannot loop
  // forever.
  for (float y = min.y + h * 0.15f; y < max.y - h * 0.15f; y += h * 0.14f) {
    list.AddLine(ImVec2(min.x + (max.x - min.x) * 0.7f, y),
                 ImVec2(min.x + (max.x - min.x) * 0.7f, y + h * 0.07f),
                 Tint(theme::kTextOnGold, tint), 2);
  }
}

// The app's mark: a gold ticket with a star, and two sparkles.
void Logo(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 tint) {
  // The height is limited by the width, so a narrow box shrinks the whole mark. A 200x100 box
  // gives h = 100 and a ticket 170 wide and 80 high; a 100x100 box gives h = 60 and a ticket of
  // 102 by 48.
  float h = std::min(max.y - min.y, (max.x - min.x) * 0.6f);
  float w = h * 1.7f;
  ImVec2 c = Center(min, max);
  ImVec2 tmin(c.x - w * 0.5f, c.y - h * 0.4f), tmax(c.x + w * 0.5f, c.y + h * 0.4f);
  list.AddRectFilled(ImVec2(tmin.x + 3, tmin.y + 5), ImVec2(tmax.x + 3, tmax.y + 5),
                     Tint(theme::Rgb(0x000000, 90), tint), h * 0.1f);
  Ticket(list, tmin, tmax, tint, theme::kBackgroundTop);
  // A five-pointed star on the ticket's larger part.
  ImVec2 sc(tmin.x + (tmax.x - tmin.x) * 0.36f, c.y);
  float ro = h * 0.28f, ri = ro * 0.42f;
  ImVec2 pts[10];
  for (int i = 0; i < 10; ++i) {
    // Starts at -90 degrees, which is straight up because y grows downwards, and goes on in steps
    // of 36 degrees. Even points are the tips at radius ro, odd ones the inner corners at ri.
    float ang = -1.5708f + static_cast<float>(i) * 0.6283f;
    float r = (i % 2 == 0) ? ro : ri;
    pts[i] = ImVec2(sc.x + std::cos(ang) * r, sc.y + std::sin(ang) * r);
  }
  // Drawn as an inner pentagon and five tips, without anti-aliased fill, so that
  // no seams show between the pieces.
  ImDrawListFlags flags = list.Flags;
  // The flag belongs to the shared list, so it is put back after the star; otherwise whatever is
  // drawn later would lose its smooth edges.
  list.Flags &= ~ImDrawListFlags_AntiAliasedFill;
  ImVec2 inner[5] = {pts[1], pts[3], pts[5], pts[7], pts[9]};
  list.AddConvexPolyFilled(inner, 5, Tint(theme::kTextOnGold, tint));
  for (int i = 0; i < 10; i += 2) {
    // A tip with its two inner neighbours. Adding 9 modulo 10 steps back one point without going
    // negative: for i = 0 the triangle is points 9, 0 and 1.
    list.AddTriangleFilled(pts[(i + 9) % 10], pts[i], pts[(i + 1) % 10],
                           Tint(theme::kTextOnGold, tint));
  }
  list.Flags = flags;
  // Two thin diamonds crossing at p, one upright and one lying, each four times as long as it is
  // thick.
  auto sparkle = [&](ImVec2 p, float r) {
    list.AddQuadFilled(ImVec2(p.x, p.y - r), ImVec2(p.x + r * 0.25f, p.y), ImVec2(p.x, p.y + r),
                       ImVec2(p.x - r * 0.25f, p.y), Tint(theme::kText, tint));
    list.AddQuadFilled(ImVec2(p.x - r, p.y), ImVec2(p.x, p.y - r * 0.25f), ImVec2(p.x + r, p.y),
                       ImVec2(p.x, p.y + r * 0.25f), Tint(theme::kText, tint));
  };
  sparkle(ImVec2(tmax.x - h * 0.05f, tmin.y - h * 0.05f), h * 0.14f);
  sparkle(ImVec2(tmin.x + h * 0.05f, tmax.y + h * 0.02f), h * 0.09f);
}

// A media icon on a round dark badge: a speaker for audio, a play mark for video.
void MediaIcon(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 tint, bool audio) {
  ImVec2 c = Center(min, max);
  float r = std::min(max.x - min.x, max.y - min.y) * 0.5f;
  list.AddCircleFilled(c, r, Tint(theme::kSurfaceHigh, tint), 32);
  list.AddCircle(c, r - 1, Tint(theme::kGoldDim, tint), 32, 1.5f);
  ImU32 gold = Tint(theme::kGold, tint);
  if (!audio) {
    list.AddTriangleFilled(ImVec2(c.x - r * 0.3f, c.y - r * 0.42f), ImVec2(c.x + r * 0.45f, c.y),
                           ImVec2(c.x - r * 0.3f, c.y + r * 0.42f), gold);
    return;
  }
  // The speaker is laid out on a grid with the badge's radius as 10 units: a small box, then a
  // cone that opens to the right.
  float u = r / 10.0f;
  list.AddRectFilled(ImVec2(c.x - 5 * u, c.y - 2 * u), ImVec2(c.x - 2 * u, c.y + 2 * u), gold);
  list.AddQuadFilled(ImVec2(c.x - 2 * u, c.y - 2 * u), ImVec2(c.x + 2 * u, c.y - 5.5f * u),
                     ImVec2(c.x + 2 * u, c.y + 5.5f * u), ImVec2(c.x - 2 * u, c.y + 2 * u), gold);
  // Sound waves: arcs of about 52 degrees to either side of the horizontal, around the cone's
  // mouth. PathStroke empties the path, so the second arc starts afresh instead of being joined to
  // the first.
  list.PathArcTo(ImVec2(c.x + 2 * u, c.y), 4 * u, -0.9f, 0.9f, 12);
  list.PathStroke(gold, 0, 1.6f * u);
  list.PathArcTo(ImVec2(c.x + 2 * u, c.y), 6.5f * u, -0.9f, 0.9f, 12);
  list.PathStroke(gold, 0, 1.6f * u);
}

}  // namespace

// Works on all four channels, alpha included, so a half transparent tint fades the colour as well
// as shading it. The IM_COL32 shifts keep this right whatever channel order ImGui was built with.
ImU32 Tint(ImU32 c, ImU32 tint) {
  auto ch = [](ImU32 v, int shift) { return (v >> shift) & 0xFF; };
  ImU32 out = 0;
  for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT}) {
    // Adding 127 rounds to the nearest value: 128 * 127 / 255 is 63.75 and gives 64. A tint
    // channel of 255 leaves the colour as it was, and a result never exceeds 255, so channels
    // cannot run into each other.
    out |= ((ch(c, shift) * ch(tint, shift) + 127) / 255) << shift;
  }
  return out;
}

// Scales the alpha the colour already has rather than replacing it: 200 at 0.5 becomes 100. The
// factor is clamped to 0..1, which keeps the result within its 8 bits.
ImU32 WithAlpha(ImU32 c, float alpha) {
  float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(alpha, 0.0f, 1.0f);
  return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5f) << IM_COL32_A_SHIFT);
}

// The facets share corner points, so the parts meet without gaps: a light crown above the widest
// line, and below it two triangles, the left one brighter than the right, as if lit from the left.
void DrawGem(ImDrawList& list, ImVec2 min, ImVec2 max, float alpha) {
  ImVec2 c = Center(min, max);
  float s = std::min(max.x - min.x, max.y - min.y) * 0.5f;
  ImVec2 top_l(c.x - s * 0.55f, c.y - s * 0.55f), top_r(c.x + s * 0.55f, c.y - s * 0.55f);
  ImVec2 mid_l(c.x - s * 0.9f, c.y - s * 0.15f), mid_r(c.x + s * 0.9f, c.y - s * 0.15f);
  ImVec2 bottom(c.x, c.y + s * 0.85f);
  ImU32 dark = WithAlpha(theme::Rgb(0xA3122A), alpha);
  ImU32 mid = WithAlpha(theme::Rgb(0xE0263F), alpha);
  ImU32 light = WithAlpha(theme::Rgb(0xFF6A7D), alpha);
  list.AddQuadFilled(top_l, top_r, mid_r, mid_l, light);
  list.AddTriangleFilled(mid_l, ImVec2(c.x, c.y - s * 0.15f), bottom, mid);
  list.AddTriangleFilled(ImVec2(c.x, c.y - s * 0.15f), mid_r, bottom, dark);
  // The glint lies over the crown's left end, so it has to come after the crown.
  list.AddTriangleFilled(top_l, ImVec2(c.x - s * 0.1f, top_l.y), mid_l,
                         WithAlpha(theme::Rgb(0xFFFFFF, 120), alpha));
  // The corners in order around the silhouette; another order would make the outline cross itself.
  ImVec2 outline[] = {top_l, top_r, mid_r, bottom, mid_l};
  list.AddPolyline(outline, 5, WithAlpha(theme::Rgb(0xFFD1D7, 200), alpha), ImDrawFlags_Closed,
                   1.5f);
}

void DrawWalkingFigure(ImDrawList& list, ImVec2 min, ImVec2 max, bool walking, double time,
                       float alpha) {
  // The figure is about ten units high, and the width limits it too: a 50x100 box gives h = 80 and
  // a unit of 8 pixels.
  float h = std::min(max.y - min.y, (max.x - min.x) * 1.6f);
  ImVec2 c = Center(min, max);
  float unit = h / 10.0f;
  // One full swing takes 2 pi / 8, about 0.79 seconds. The bob uses the absolute value, so the
  // body rises twice per swing, once for each step.
  float phase = walking ? static_cast<float>(std::sin(time * 8.0)) : 0.0f;
  float bob = walking ? std::fabs(static_cast<float>(std::sin(time * 8.0))) * unit * 0.3f : 0;
  // Neck, head, arms and helmet are all placed from the hip, so subtracting the bob here lifts the
  // whole body. The shadow is placed from c and stays on the ground.
  float hip_y = c.y + unit * 1.2f - bob;
  ImVec2 hip(c.x, hip_y);
  ImVec2 neck(c.x, hip_y - unit * 3.2f);
  ImU32 body = WithAlpha(theme::kText, alpha);
  ImU32 gold = WithAlpha(theme::kGold, alpha);
  float thick = unit * 0.7f;
  // Legs swing opposite to each other; arms opposite to legs.
  auto limb = [&](ImVec2 from, float len, float angle) {
    // The angle is measured from straight down, with positive values to the right: sine goes to x
    // and cosine to y, so 0 hangs vertically.
    ImVec2 to(from.x + std::sin(angle) * len, from.y + std::cos(angle) * len);
    list.AddLine(from, to, body, thick);
    list.AddCircleFilled(to, thick * 0.5f, body, 12);
  };
  limb(hip, unit * 3.6f, 0.5f * phase);
  limb(hip, unit * 3.6f, -0.5f * phase);
  list.AddLine(hip, neck, body, thick * 1.3f);
  limb(ImVec2(neck.x, neck.y + unit * 0.4f), unit * 2.6f, -0.6f * phase);
  // The extra 0.2 radians keeps this arm apart from the other when phase is 0; the standing
  // figure's legs do coincide.
  limb(ImVec2(neck.x, neck.y + unit * 0.4f), unit * 2.6f, 0.6f * phase + 0.2f);
  // Head with a miner's helmet and its lamp in the accent colour.
  ImVec2 head(neck.x, neck.y - unit * 1.1f);
  list.AddCircleFilled(head, unit * 1.05f, body, 24);
  // From pi to 2 pi is the upper half circle, as y grows downwards. Filling the path closes it
  // along a straight brim.
  list.PathArcTo(ImVec2(head.x, head.y - unit * 0.15f), unit * 1.2f, 3.14159f, 6.28318f, 20);
  list.PathFillConvex(gold);
  list.AddCircleFilled(ImVec2(head.x + unit * 0.9f, head.y - unit * 0.6f), unit * 0.35f, gold, 12);
  // Shadow under the feet.
  list.AddRectFilled(ImVec2(c.x - unit * 2.2f, c.y + unit * 4.9f),
                     ImVec2(c.x + unit * 2.2f, c.y + unit * 5.3f),
                     WithAlpha(theme::Rgb(0x000000, 90), alpha), unit);
}

// Nothing is drawn before a name matches, so after a false the caller can still draw something
// else in this place.
bool DrawTabIcon(ImDrawList& list, std::string_view tab_name, ImVec2 c, float size, ImU32 color) {
  float u = size / 12.0f;  // the icons are drawn on a 12-unit grid
  // The stroke grows with the icon but stays at least 1.5 pixels, so that small icons keep visible
  // lines: size 24 gives 2.4, size 12 gives 1.5 instead of 1.2.
  float stroke = std::max(1.5f, u * 1.2f);
  auto P = [&](float x, float y) { return ImVec2(c.x + x * u, c.y + y * u); };
  if (Contains(tab_name, "news")) {
    list.AddRect(P(-5, -5), P(5, 5), color, u, 0, stroke);
    list.AddRectFilled(P(-3, -3), P(0, 0), color);
    list.AddLine(P(1.5f, -2.5f), P(3, -2.5f), color, stroke);
    list.AddLine(P(1.5f, -0.5f), P(3, -0.5f), color, stroke);
    list.AddLine(P(-3, 2), P(3, 2), color, stroke);
    return true;
  }
  if (Contains(tab_name, "chat")) {
    list.AddRect(P(-6, -5), P(6, 3), color, u * 2.5f, 0, stroke);
    // The tail starts at y = 2.5, just inside the bubble's lower edge at 3, so the two join
    // without a gap.
    list.AddTriangleFilled(P(-3, 2.5f), P(1, 2.5f), P(-3.5f, 6.5f), color);
    for (float x : {-3.0f, 0.0f, 3.0f}) list.AddCircleFilled(P(x, -1), u * 0.9f, color, 8);
    return true;
  }
  if (Contains(tab_name, "ticket")) {
    list.AddRect(P(-6, -4), P(6, 4), color, u, 0, stroke);
    for (float y : {-2.5f, 0.0f, 2.5f}) list.AddLine(P(2, y - 0.7f), P(2, y + 0.7f), color, stroke);
    list.AddCircleFilled(P(-1.5f, 0), u * 1.6f, color, 10);
    return true;
  }
  if (Contains(tab_name, "referr") || Contains(tab_name, "friend")) {
    list.AddCircle(P(-2, -2.5f), u * 2.2f, color, 16, stroke);
    // Both arcs run from a little past pi to a little before 2 pi, which bends them upwards as
    // shoulders below the heads.
    list.PathArcTo(P(-2, 6), u * 4.5f, 3.4f, 6.0f, 16);
    list.PathStroke(color, 0, stroke);
    list.AddCircleFilled(P(4, -2), u * 1.8f, color, 12);
    list.PathArcTo(P(4.5f, 5.5f), u * 3.2f, 3.6f, 5.9f, 12);
    list.PathStroke(color, 0, stroke);
    return true;
  }
  if (Contains(tab_name, "result") || Contains(tab_name, "winner")) {
    // The cup is one path: the arc runs from the right through the bottom to the left, and the two
    // points go on around the top. Keeping that direction leaves the outline convex, as
    // PathFillConvex needs.
    list.PathArcTo(P(0, -2.5f), u * 4, 0, 3.14159f, 16);
    list.PathLineTo(P(-4, -5.5f));
    list.PathLineTo(P(4, -5.5f));
    list.PathFillConvex(color);
    list.AddLine(P(0, 1.5f), P(0, 4), color, stroke);
    list.AddRectFilled(P(-3.5f, 4), P(3.5f, 5.5f), color, u * 0.5f);
    list.AddCircle(P(-4.5f, -3), u * 1.8f, color, 10, stroke * 0.8f);
    list.AddCircle(P(4.5f, -3), u * 1.8f, color, 10, stroke * 0.8f);
    return true;
  }
  if (Contains(tab_name, "option") || Contains(tab_name, "setting")) {
    for (int i = 0; i < 8; ++i) {
      // Eight teeth, 45 degrees apart. They start at radius 3.5, inside the ring of radius 4, so
      // the ring covers their inner ends.
      float a = static_cast<float>(i) * 0.7854f;
      list.AddLine(P(std::cos(a) * 3.5f, std::sin(a) * 3.5f), P(std::cos(a) * 6, std::sin(a) * 6),
                   color, stroke * 1.6f);
    }
    list.AddCircle(c, u * 4, color, 20, stroke * 1.4f);
    list.AddCircleFilled(c, u * 1.5f, color, 12);
    return true;
  }
  return false;
}

bool DrawChannelGlyph(ImDrawList& list, std::string_view button_name, bool muted, ImVec2 min,
                      ImVec2 max, ImU32 color) {
  bool music = Contains(button_name, "music");
  // "music" is tested first, so a name with both words gets the notes. The check comes before any
  // drawing, and a box without area also returns false further down.
  if (!music && !Contains(button_name, "sound")) return false;
  ImVec2 c = Center(min, max);
  float u = std::min(max.x - min.x, max.y - min.y) / 24.0f;  // a 24-unit grid
  if (u <= 0) return false;
  auto P = [&](float x, float y) { return ImVec2(c.x + x * u, c.y + y * u); };
  if (music) {
    // Two beamed quavers.
    list.AddCircleFilled(P(-4, 4), 2.6f * u, color, 16);
    list.AddCircleFilled(P(4.5f, 2.5f), 2.6f * u, color, 16);
    // Each stem stands just inside the right edge of its note head and ends within the slanted
    // beam, which hides the stem's square top.
    list.AddLine(P(-1.6f, 4), P(-1.6f, -5), color, 1.6f * u);
    list.AddLine(P(6.9f, 2.5f), P(6.9f, -6.5f), color, 1.6f * u);
    list.AddQuadFilled(P(-2.4f, -5.8f), P(7.7f, -7.6f), P(7.7f, -5), P(-2.4f, -3.2f), color);
  } else {
    list.AddRectFilled(P(-7, -2.5f), P(-3.5f, 2.5f), color);
    list.AddQuadFilled(P(-3.5f, -2.5f), P(1, -6.5f), P(1, 6.5f), P(-3.5f, 2.5f), color);
    list.PathArcTo(P(1.5f, 0), 3.5f * u, -0.9f, 0.9f, 12);
    list.PathStroke(color, 0, 1.5f * u);
    list.PathArcTo(P(1.5f, 0), 6.5f * u, -0.9f, 0.9f, 12);
    list.PathStroke(color, 0, 1.5f * u);
  }
  if (muted) {
    // The strike has a dark edge so it reads on the glyph it crosses.
    ImU32 edge = Tint(theme::Rgb(0x000000, 150), color | IM_COL32(255, 255, 255, 0));
    // The edge takes only its alpha from `color`: the OR sets the other channels to 255, so it
    // stays black and fades along with the glyph. It is twice as wide as the strike, leaving 0.9
    // units on each side.
    list.AddLine(P(-7.5f, -7.5f), P(7.5f, 7.5f), edge, 3.6f * u);
    list.AddLine(P(-7.5f, -7.5f), P(7.5f, 7.5f), color, 1.8f * u);
  }
  return true;
}

// The tests run from particular pictures to plain colours, so "Gold_Ticket" is a ticket and not a
// gold disc. "Images/Button01_s_Green" passes all tests down to "green" and becomes a green round
// icon.
void DrawSprite(ImDrawList& list, std::string_view name, ImVec2 min, ImVec2 max, ImU32 tint,
                double time) {
  if (name.empty()) {
    list.AddRectFilled(min, max, tint, theme::kRadius);
    return;
  }
  if (Contains(name, "logo")) return Logo(list, min, max, tint);
  // The figure and the gem have colours of their own, so only the tint's alpha is used, brought to
  // 0..1. Here the figure stands still, whatever `time` is.
  if (Contains(name, "pioneer") || Contains(name, "loading")) {
    return DrawWalkingFigure(list, min, max, false, time,
                             static_cast<float>((tint >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f);
  }
  if (Contains(name, "audio")) return MediaIcon(list, min, max, tint, true);
  if (Contains(name, "video")) return MediaIcon(list, min, max, tint, false);
  if (Contains(name, "gem"))
    return DrawGem(list, min, max, static_cast<float>((tint >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f);
  if (Contains(name, "ticket")) return Ticket(list, min, max, tint);
  // The colour comes from the name and the tint is multiplied into it, so a white tint shows it
  // unchanged.
  if (Contains(name, "red")) return RoundIcon(list, min, max, theme::Rgb(0xE5484D), tint);
  if (Contains(name, "green")) return RoundIcon(list, min, max, theme::Rgb(0x30A46C), tint);
  if (Contains(name, "gold") || Contains(name, "yellow"))
    return RoundIcon(list, min, max, theme::kGold, tint);
  if (Contains(name, "blue")) return RoundIcon(list, min, max, theme::Rgb(0x3E63DD), tint);
  if (Contains(name, "circle") || Contains(name, "round"))
    return RoundIcon(list, min, max, theme::kSurfaceHigh, tint);
  // Any other image: a card in the surface colour under the tint.
  list.AddRectFilled(min, max, Tint(theme::kSurfaceHigh, tint), theme::kRadius);
}

}  // namespace pd::app::render
