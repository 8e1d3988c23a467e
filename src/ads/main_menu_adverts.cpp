// MainMenu's calls into the advert handlers after the player's data loaded.
//
// The handlers (AudioAdHandler on "AudioMobPluginPrefab", VideoAdHandler on
// "Button_VideoAdAvailable") land with the advert area. Until then the calls go
// through the operation tables by name, so they do nothing while no element
// carries a handler and start working when one registers the operation.
#include <spdlog/spdlog.h>

#include "menu/main_menu.h"
#include "platform/engine.h"

namespace pd {

namespace {

void InvokeOn(Engine& engine, std::string_view element, std::string_view type, std::string_view op) {
  Element* e = engine.Find(element);
  Component* handler = e ? e->GetComponentByType(type) : nullptr;
  if (!handler || !handler->Invoke(op)) {
    spdlog::debug("MainMenu: no {}.{} on '{}' yet", type, op, element);
  }
}

}  // namespace

void MainMenu::initialise_audio_ad_handler() {
  InvokeOn(engine(), "AudioMobPluginPrefab", "AudioAdHandler", "initialiseAudioAds");
}

void MainMenu::initialise_video_ad_handler() {
  InvokeOn(engine(), "Button_VideoAdAvailable", "VideoAdHandler", "Initialise_video_ads");
}

}  // namespace pd
