/*
 * Translates between the style names written in scenes and the ElementStyle values, in both
 * directions. Both functions scan the same constant table from the top and return the first match,
 * so a name and its value cannot drift apart between reading and writing.
 */
#include "platform/element_style.h"

#include <array>
#include <utility>

namespace pd::platform {

namespace {

// Rows are matched by content, not by position, so their order is free. A new enumerator needs its
// row here as well: without one its name is refused at parsing and its value has no name to give
// back.
constexpr std::pair<ElementStyle, std::string_view> kNames[] = {
    {ElementStyle::kNone, ""},
    {ElementStyle::kBackground, "background"},
    {ElementStyle::kBadge, "badge"},
    {ElementStyle::kBannerSlot, "banner_slot"},
    {ElementStyle::kBoard, "board"},
    {ElementStyle::kBoardBar, "board_bar"},
    {ElementStyle::kBoardBox, "board_box"},
    {ElementStyle::kButtonLabel, "button_label"},
    {ElementStyle::kCell, "cell"},
    {ElementStyle::kCellEntry, "cell_entry"},
    {ElementStyle::kCellGiven, "cell_given"},
    {ElementStyle::kCellPeer, "cell_peer"},
    {ElementStyle::kCellSelected, "cell_selected"},
    {ElementStyle::kCellSame, "cell_same"},
    {ElementStyle::kCellClash, "cell_clash"},
    {ElementStyle::kCountdown, "countdown"},
    {ElementStyle::kDangerButton, "danger_button"},
    {ElementStyle::kDigit, "digit"},
    {ElementStyle::kEntryPanel, "entry_panel"},
    {ElementStyle::kField, "field"},
    {ElementStyle::kGem, "gem"},
    {ElementStyle::kHeader, "header"},
    {ElementStyle::kIconButton, "icon_button"},
    {ElementStyle::kLabel, "label"},
    {ElementStyle::kLink, "link"},
    {ElementStyle::kList, "list"},
    {ElementStyle::kLoadingFigure, "loading_figure"},
    {ElementStyle::kNote, "note"},
    {ElementStyle::kOffer, "offer"},
    {ElementStyle::kOfferIcon, "offer_icon"},
    {ElementStyle::kOverlay, "overlay"},
    {ElementStyle::kPanel, "panel"},
    {ElementStyle::kPopup, "popup"},
    {ElementStyle::kPrimaryButton, "primary_button"},
    {ElementStyle::kPrize, "prize"},
    {ElementStyle::kSecondaryButton, "secondary_button"},
    {ElementStyle::kSlider, "slider"},
    {ElementStyle::kSpacer, "spacer"},
    {ElementStyle::kStatus, "status"},
    {ElementStyle::kStatusBar, "status_bar"},
    {ElementStyle::kSwitchOff, "switch_off"},
    {ElementStyle::kSwitchOn, "switch_on"},
    {ElementStyle::kTab, "tab"},
    {ElementStyle::kTabBar, "tab_bar"},
    {ElementStyle::kTabFocus, "tab_focus"},
    {ElementStyle::kTitle, "title"},
    {ElementStyle::kToast, "toast"},
};

}  // namespace

std::optional<ElementStyle> ParseElementStyle(std::string_view name) {
  // The comparison is exact, case included: "tab_bar" gives kTabBar, while "Tab_Bar" matches no
  // row and ends in nullopt.
  for (const auto& [style, text] : kNames) {
    if (text == name) return style;
  }
  return std::nullopt;
}

std::string_view ElementStyleName(ElementStyle style) {
  for (const auto& [s, text] : kNames) {
    // The view points at a string literal, so callers may keep it for the whole run.
    if (s == style) return text;
  }
  // Reached only by a value without a row, such as an integer cast to the enum.
  return "";
}

}  // namespace pd::platform
