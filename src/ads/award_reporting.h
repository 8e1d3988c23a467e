// The steps every advert award takes, in the product's order: the counters
// first, then the advert display, then the report (through the award outbox).
// The reward effect that follows is the caller's: a gem at once, or later.
#pragma once

#include <string>

#include "ads/award_store.h"

namespace pd {

namespace platform {
class Engine;
}  // namespace platform

// Raises Player.audio (or Player.video) and Player.tickets by 1, refreshes the
// advert display through the MainMenu on "Main Camera", and records and reports
// the award with `source` ("audiomob", "odeeo", "video").
void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source);

}  // namespace pd
