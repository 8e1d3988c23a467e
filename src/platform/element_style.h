// The look an element asks of the front end (the scene's "style" value), read
// into a closed set when the scene is loaded so that a misspelt style is reported
// once, at load, instead of silently drawing plain.
#pragma once

#include <optional>
#include <string_view>

namespace pd::platform {

enum class ElementStyle {
  kNone,  // no "style" given: drawn from its facets alone
  kBackground,
  kBadge,
  kBannerSlot,
  kBoard,
  kBoardBar,  // the board panel's top row (its difficulty and Reset): kept as the board is
  kBoardBox,  // one 3x3 box of the puzzle board, under its cells
  kButtonLabel,
  kCell,
  kCellEntry,
  kCellGiven,
  kCellPeer,      // a board cell in the selected cell's row, column or box
  kCellSelected,  // the board's selected cell
  kCellSame,      // a board cell holding the selected cell's digit
  kCellClash,     // a board cell whose digit is in its row, column or box twice
  kCountdown,
  kDangerButton,
  kDigit,
  kEntryPanel,
  kField,
  kGem,
  kHeader,
  kIconButton,
  kLabel,
  kLink,
  kList,
  kLoadingFigure,
  kNote,
  kOffer,
  kOfferIcon,
  kOverlay,
  kPanel,
  kPopup,
  kPrimaryButton,
  kPrize,
  kSecondaryButton,
  kSlider,
  kSpacer,
  kStatus,
  kStatusBar,
  kSwitchOff,
  kSwitchOn,
  kTab,
  kTabBar,
  kTabFocus,
  kTitle,
  kToast,  // a notification shown inside the app, over the scene
};

// The style a scene names ("primary_button"); nullopt for a name that is not one.
std::optional<ElementStyle> ParseElementStyle(std::string_view name);
// The scene's name of `style` ("" for kNone).
std::string_view ElementStyleName(ElementStyle style);

}  // namespace pd::platform
