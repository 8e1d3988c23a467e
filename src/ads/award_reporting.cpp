/*
 * Turns a finished advert into an award: it builds the credit step, which raises the counters and
 * redraws the display, and hands it with the caller's effect to the AwardOutbox, which decides
 * when they run. Display hooks sit in one list shared by every engine, searched only when a credit
 * runs, so the screen may change in between.
 */
#include "ads/award_reporting.h"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>

#include "ads/award_outbox.h"
#include "platform/advert_sdks.h"
#include "platform/component.h"
#include "platform/engine.h"
#include "platform/sdk_guard.h"
#include "session/data.h"

namespace pd::ads {

namespace {

// The hooks attached, oldest first.
std::vector<AwardDisplayHook*>& AttachedHooks() {
  static std::vector<AwardDisplayHook*> hooks;
  return hooks;
}

}  // namespace

// Leaving the list here keeps its raw pointers from dangling; a hook never attached is simply not
// found.
AwardDisplayHook::~AwardDisplayHook() {
  std::erase(AttachedHooks(), this);
}

void AwardDisplayHook::Attach(const platform::Component& owner) {
  owner_ = &owner;
  // Erasing first keeps one entry per hook and makes a re-attached one the newest: A, B becomes B,
  // A.
  std::erase(AttachedHooks(), this);
  AttachedHooks().push_back(this);
}

bool AwardDisplayHook::Refresh(const platform::Engine& engine) {
  const auto& hooks = AttachedHooks();
  auto it = std::find_if(hooks.rbegin(), hooks.rend(), [&](const AwardDisplayHook* h) {
    return &h->owner_->engine() == &engine;
  });
  if (it == hooks.rend() || !(*it)->refresh_) return false;
  // An owner on its way out (its scene ending) or switched off shows nothing.
  const platform::Element& shown = (*it)->owner_->element();
  // The search is not resumed, so an older hook on the same engine is not tried.
  if (shown.destroyed() || !shown.active_in_hierarchy()) return false;
  (*it)->refresh_();
  return true;
}

std::string TakeRewardReceipt(std::string_view what, platform::AdvertSdk* sdk) {
  auto receipt = platform::GuardedSdkCall(
      what, sdk,
      [](platform::AdvertSdk& s) -> Result<std::string> { return s.TakeRewardReceipt(); });
  return receipt.ok() ? std::move(receipt).value() : std::string();
}

void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source,
                      std::function<void()> effect) {
  GrantAdvertAward(engine, kind, std::move(source), std::string(), std::move(effect));
}

void GrantAdvertAward(platform::Engine& engine, AwardKind kind, std::string source,
                      std::string receipt, std::function<void()> effect) {
  platform::Engine* on = &engine;
  // May run at a later fixed step, so it captures nothing that lives only during this call.
  auto credit = [on, kind] {
    session::Player& player = session::Data::Instance().player;
    // The outbox reports after this step, so a ticket post counts this award: audio at 4 goes out
    // as 5.
    if (kind == AwardKind::kAudio) {
      ++player.audio;
    } else {
      ++player.video;
    }
    ++player.tickets;
    if (!AwardDisplayHook::Refresh(*on))
      spdlog::debug("advert award: no advert display on screen to refresh");
  };
  AwardOutbox* outbox = AwardOutbox::Find(engine);
  if (!outbox) {
    // Logged by Find: with nowhere to keep it, the award is neither kept nor
    // reported, and the player still sees what was earned.
    credit();
    if (effect) effect();
    return;
  }
  outbox->Record(kind, std::move(source), AwardOutbox::Steps{credit, std::move(effect)},
                 std::move(receipt));
}

}  // namespace pd::ads
