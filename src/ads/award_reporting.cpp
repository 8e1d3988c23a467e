#include "ads/award_reporting.h"

#include "ads/award_outbox.h"
#include "platform/engine.h"
#include "session/data.h"

namespace pd {

namespace {
const platform::Element::Binding kRefreshDisplay{"Main Camera", "MainMenu",
                                                 "update_advert_display"};
}  // namespace

void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source) {
  Player& player = Data::Instance().player;
  if (kind == AwardKind::kAudio) {
    ++player.audio;
  } else {
    ++player.video;
  }
  ++player.tickets;
  // As a scene control would call it; the binding logs when there is no menu.
  engine.InvokeBinding(kRefreshDisplay, nullptr);
  if (AwardOutbox* outbox = AwardOutbox::Find(engine)) outbox->Record(kind, std::move(source));
}

}  // namespace pd
