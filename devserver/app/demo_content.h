// Sample content for the demo back end, so that a first look at the app finds a
// chat, a ticket leaderboard and past results: a few players with tickets in the
// current period, a short conversation and the last five draws. Nobody signs in
// as these players; their passwords are random and never shown.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "devserver/store/store.h"

namespace pd::devserver::app {

// Adds the content to a store that has no chat message and no draw yet; a store
// that has either is left alone. `demo_email` and `moderator_email` name the
// seeded accounts, which take part in the chat (and the demo player in the
// leaderboard) when they exist.
Result<void> SeedDemoContent(store::Store& db, std::string_view demo_email,
                             std::string_view moderator_email, int64_t prize);

}  // namespace pd::devserver::app
