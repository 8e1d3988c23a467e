// MainMenu at the turn of a period: the player's data and the results asked for
// again, the winner moment for the draw that was decided.
#include <spdlog/spdlog.h>

#include "menu/main_menu.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"

namespace pd::menu {

void MainMenu::PeriodChanged(platform::UtcTime ended) {
  if (!library) return;
  spdlog::info("MainMenu: a new period began; the player's data and the results are asked anew");
  // Held before the new period's data replace them: was the player in the draw?
  const bool player_in_draw = session::Data::Instance().player.tickets > 0;
  // The results kept for the run are the old period's: the next opening, or the
  // winner moment, asks again. (A stale list after a new draw is a wrong one.)
  library->leaderBoard.clear();
  winner_moment_.PeriodEnded(ended, player_in_draw);
  if (library->failed_to_connect_to_server) {
    StartTask(GetInitialData());
  } else {
    net::CurrentGameLink().get_initial_data(library->String("email").value_or(""));
  }
  // The fingerprint shown is the ended period's: the new one, if it shows.
  if (platform::CanvasShown(engine(), "Canvas_Tickets")) draw_fingerprint_.PanelOpened();
}

void MainMenu::RequestResults() {
  if (!library) return;
  if (library->failed_to_connect_to_server) {
    StartTask(fetchResults());
  } else if (const net::GameLink& link = net::CurrentGameLink(); link.fetch_results) {
    link.fetch_results();
  }
}

void MainMenu::ResultsListArrived() {
  const draw::WinnerMoment::Seen seen = winner_moment_.ResultsArrived(library->leaderBoard);
  if (seen == draw::WinnerMoment::Seen::kShown) {
    // The moment's popup over the results, with their tab highlighted.
    showResults();
    return;
  }
  platform::Element* results_tab = SceneField("Button_Results_Focus");
  const bool results_on_screen = results_tab && results_tab->active_self();
  // A list without the awaited draw waits off screen, unless the player is
  // looking at the results (asked for themselves).
  if (seen == draw::WinnerMoment::Seen::kNotYet && !results_on_screen) {
    library->leaderBoard.clear();  // not kept: the next opening asks again
    return;
  }
  ResultArrive();
}

}  // namespace pd::menu
