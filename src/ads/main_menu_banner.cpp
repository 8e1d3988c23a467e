// MainMenu's banner advert in the slot "PersonaParent".
#include "menu/main_menu.h"

namespace pd {

// Lands with the banner issue: initialise the banner SDK.
void MainMenu::banner_initialise() {}

// Lands with the banner issue: one "Prefabs/PersonaBanner" under "PersonaParent".
void MainMenu::place_banner() {}

// Lands with the banner issue: replace the banner every Data.persona_reset_mins.
void MainMenu::banner_refresh_check() {}

}  // namespace pd
