// MainMenu's data panels: ticket leaderboard, prize results and referrals.
#include "menu/main_menu.h"

namespace pd {

// Lands with the leaderboard issue: build the rows of "Content_PrizeHistory".
void MainMenu::ResultArrive() {}

// Lands with the leaderboard issue: build the rows of "Content_TicketLeaderboard".
void MainMenu::leaderboardArrive() {}

// Lands with the leaderboard issue: fetchLeaderboard over the link or the web.
void MainMenu::request_ticket_leaderboard() {}

// Lands with the leaderboard issue: the cached results, or a request for them.
void MainMenu::show_results_contents() {}

// Lands with the referrals issue: the five referral texts.
void MainMenu::fill_referrals() {}

}  // namespace pd
