// MainMenu's options panel: volumes, notifications switch, links, deletion.
#include "menu/main_menu.h"

namespace pd {

// Lands with the options issue: the two volume sliders and the notifications switch.
void MainMenu::fill_options() {}

}  // namespace pd
