// The main scene with its advert handlers on scripted SDKs and a scripted
// game-server link for the award outbox: what the advert tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/audio_ad_handler.h"
#include "ads/award_outbox.h"
#include "ads/video_ad_handler.h"
#include "menu/menu_fixture.h"
#include "support/fake_adverts.h"

namespace pd::testing {

// What the outbox sent over the scripted link, and what the link answers.
struct AwardLinkScript {
  struct Sent {
    std::string source;
    std::string award;
    uint64_t generation;
    ads::AwardKind kind;
    std::string receipt;
  };
  std::vector<Sent> sent;
  bool ready = true;
  uint64_t generation = 1;
  std::vector<ads::AwardLink::Answer> answers;  // handed over at the next take
  std::function<void()> on_send;                // runs as each message goes out

  // One UPDATE answering the oldest award of the current connection (no id).
  void Update() { answers.push_back({"", generation}); }
};

inline ads::AwardLink ScriptedAwardLink(std::shared_ptr<AwardLinkScript> script) {
  ads::AwardLink link;
  link.send = [script](ads::AwardKind kind, const std::string& source, const std::string& award,
                       const std::string& receipt) {
    script->sent.push_back({source, award, script->generation, kind, receipt});
    if (script->on_send) script->on_send();
  };
  link.ready = [script] { return script->ready; };
  link.generation = [script] { return script->generation; };
  link.take_answers = [script] {
    auto taken = std::move(script->answers);
    script->answers.clear();
    return taken;
  };
  return link;
}

class AdsTest : public MenuTest {
 protected:
  explicit AdsTest(HarnessOptions options = {}) : MenuTest(std::move(options)) {
    ads_ = InstallFakeAdverts(h_.engine());
    ads::AwardOutbox::SetLinkForTest(ScriptedAwardLink(award_link_));
    player().Id = 42;
  }
  ~AdsTest() override { ads::AwardOutbox::SetLinkForTest(std::nullopt); }

  // Loads "Main" over the scripted game-server link and lets the player's data
  // arrive: the handlers are started as after a real load.
  void LoadMainAndData() {
    link_->connect_result = true;
    // Not a first login: the 243 puzzle keys are not reset (81 saves).
    player().first_login = 1;
    LoadMain();
    library_->initial_data = true;
    h_.engine().RunFixedStep();
    ASSERT_TRUE(menu_->intitial_data_loaded);
    // SDK B answers its initialisation: its advert unit is set up.
    ads_.b->initialization_finished.Raise();
    // One frame, so that what the load added (the award outbox) has started.
    h_.RunFrame(1.0 / 50.0);
  }
  ads::AudioAdHandler& audio() {
    auto* handler = h_.engine().Find("AudioMobPluginPrefab")->GetComponent<ads::AudioAdHandler>();
    EXPECT_NE(handler, nullptr);
    return *handler;
  }
  ads::VideoAdHandler& video() {
    auto* handler =
        h_.engine().Find("Button_VideoAdAvailable")->GetComponent<ads::VideoAdHandler>();
    EXPECT_NE(handler, nullptr);
    return *handler;
  }
  ads::AwardOutbox& outbox() { return *ads::AwardOutbox::Find(h_.engine()); }
  // Lets the award outbox's writes land and runs what waited for them: the
  // counters, the display, the report and the gem of each award granted since.
  void AwardsKept() { outbox().WaitForWrites(); }
  bool Interactable(const std::string& name) {
    platform::Element* e = h_.engine().Find(name);
    EXPECT_TRUE(e && e->button) << name;
    return e && e->button && e->button->interactable;
  }
  // Reward gems on the main canvas.
  int Gems() {
    int n = 0;
    for (auto& child : h_.engine().Find("Canvas_Main")->children()) {
      if (child->name() == "GemParticleRed" && !child->destroyed()) ++n;
    }
    return n;
  }
  std::string GemLabel() {
    for (auto& child : h_.engine().Find("Canvas_Main")->children()) {
      if (child->name() == "GemParticleRed" && !child->destroyed())
        return child->TextsInChildren().front()->text;
    }
    return "(no gem)";
  }
  const std::string& placement() { return h_.engine().settings().audio_sdk_b_placement; }

  FakeAdverts ads_;
  std::shared_ptr<AwardLinkScript> award_link_ = std::make_shared<AwardLinkScript>();
};

}  // namespace pd::testing
