// Checks of the registration form that need no store: the e-mail address, the
// password and the display name (judged by CleanDisplayName, display_name.h).
#pragma once

#include <string_view>

#include "devserver/store/store.h"

namespace pd::devserver::store {

RegisterOutcome ValidateRegistration(std::string_view username, std::string_view password,
                                     std::string_view email);
bool IsPlausibleEmail(std::string_view email);

}  // namespace pd::devserver::store
