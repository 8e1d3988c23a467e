#include "ads/advert_display.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/component.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"

namespace pd::ads {

using session::Data;
using session::Player;

std::string TicketCountText(int tickets) {
  return "You have <color=#FFB800>" + std::to_string(tickets) + "</color> Tickets";
}

std::string AdsLeftText(int remaining) {
  if (remaining <= 0) return "No ads left today";
  return std::to_string(remaining) + (remaining == 1 ? " ad" : " ads") + " left today";
}

std::string_view VideoButtonText(int videos_rewarded) {
  return videos_rewarded == 0 ? kWatchVideoText : kVideoWatchedText;
}

void AdvertDisplay::Refresh() const {
  platform::Engine& engine = owner_.engine();
  Data& shared = Data::Instance();
  Player& player = shared.player;
  player.video_available = std::max(0, shared.max_video - player.video);
  player.audio_available = std::max(0, shared.max_audio - player.audio);

  platform::SetText(
      engine, "VideoCount",
      std::to_string(player.video_available) + "/" + std::to_string(shared.max_video));
  platform::SetText(
      engine, "AudioCount",
      std::to_string(player.audio_available) + "/" + std::to_string(shared.max_audio));
  platform::SetText(engine, "ticket_count", TicketCountText(player.tickets));

  int remaining = player.video_available + player.audio_available;
  for (std::string_view field : {"tickets_remaining1", "tickets_remaining2"}) {
    if (platform::Element* badge = owner_.FieldRef(field)) badge->SetActive(remaining > 0);
  }
  // By name, each on its own: a hidden badge is not found and simply keeps its
  // old number, which nobody sees.
  platform::SetText(engine, "tickets_remaining1", std::to_string(remaining), platform::Quiet::kYes);
  platform::SetText(engine, "tickets_remaining2", std::to_string(remaining), platform::Quiet::kYes);
  platform::SetText(engine, "tickets_remaining_text", AdsLeftText(remaining),
                    platform::Quiet::kYes);
  // The video handler starts only while no video was rewarded this period, so
  // its button then stays grey for the run: it says why.
  platform::SetText(engine, "Button_VideoAdAvailable_label", VideoButtonText(player.video),
                    platform::Quiet::kYes);
}

}  // namespace pd::ads
