// The advert display: how many adverts still earn a ticket ("VideoCount",
// "AudioCount"), the ticket count ("ticket_count"), the count badges on the tab
// bar and the tickets panel, and what they count ("tickets_remaining_text"). The main menu owns it
// and refreshes it through its update_advert_display.
#pragma once

#include <string>
#include <string_view>

namespace pd::platform {
class Component;
}  // namespace pd::platform

namespace pd::ads {

// "You have <color=#FFB800>N</color> Tickets": the ticket count as the tickets
// panel shows it (the text element renders the colour tag).
std::string TicketCountText(int tickets);

// What the badges count, said in words beside the tickets panel's badge:
// "30 ads left today", "1 ad left today", "No ads left today".
std::string AdsLeftText(int remaining);

// The rewarded-video button's label: the offer, or why there is none.
inline constexpr std::string_view kWatchVideoText = "Watch a video: +1 ticket";
inline constexpr std::string_view kVideoWatchedText = "Video watched today";
std::string_view VideoButtonText(int videos_rewarded);

class AdvertDisplay {
 public:
  // `owner` is the controller whose scene fields hold the two badges
  // ("tickets_remaining1", "tickets_remaining2"): a hidden badge cannot be found
  // by name, so it is reached through the field.
  explicit AdvertDisplay(const platform::Component& owner) : owner_(owner) {}

  // Recomputes Player.video_available and audio_available from Data's maxima,
  // then writes the counts, the ticket text and the badges. Valid from the
  // owner's Awake on (it reaches the scene through the owner's engine).
  void Refresh() const;

 private:
  const platform::Component& owner_;
};

}  // namespace pd::ads
