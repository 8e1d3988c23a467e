// MainMenu's advert display: how many adverts still earn a ticket, the ticket
// count, and the two badges on the tab bar.
#include <algorithm>
#include <array>
#include <string>

#include "menu/main_menu.h"
#include "platform/engine.h"
#include "session/data.h"

namespace pd {

void MainMenu::update_advert_display() {
  Data& shared = Data::Instance();
  Player& player = shared.player;
  player.video_available = std::max(0, shared.max_video - player.video);
  player.audio_available = std::max(0, shared.max_audio - player.audio);

  SetText("VideoCount", std::to_string(player.video_available) + "/" + std::to_string(shared.max_video));
  SetText("AudioCount", std::to_string(player.audio_available) + "/" + std::to_string(shared.max_audio));
  SetText("ticket_count",
          "You have <color=#FFB800>" + std::to_string(player.tickets) + "</color> Tickets");

  int remaining = player.video_available + player.audio_available;
  // The badges are scene fields because a hidden badge cannot be found by name.
  for (std::string_view field : {"tickets_remaining1", "tickets_remaining2"}) {
    if (Element* badge = SceneField(field)) badge->SetActive(remaining > 0);
  }
  // By name, each on its own: a hidden badge is not found and simply keeps its
  // old number, which nobody sees.
  SetText("tickets_remaining1", std::to_string(remaining), /*quiet=*/true);
  SetText("tickets_remaining2", std::to_string(remaining), /*quiet=*/true);
}

}  // namespace pd
