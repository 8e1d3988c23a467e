// One run of the client against a running reference back end, for the award kill
// test (award_kill_test.cpp): the client's own engine, main scene, link, libcurl
// transport and sealed data folder, the advert SDKs scripted. With --advert it
// listens to one advert and may end itself with SIGKILL at one point of the
// award's way (a step of one of the outbox's writes, or the moment the award is
// credited on screen); without, it is the next start, which reports what its
// outbox still holds. Prints what it did, one line each; exits 0 when the outbox
// holds nothing pending at the end.
//
//   award_kill_client --base URL --game ADDRESS --game-port PORT --ca FILE --dir FOLDER
//                     --email E --id N --session S [--advert] [--kill-write N:STEP]
//                     [--kill-when-credited | --hold-when-credited]
//
// --hold-when-credited stops the loop after the iteration that credited the
// award (and sent its report): the back end's answer is never taken, so the
// award stays unconfirmed until the test, having seen the back end count it,
// ends the run.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "ads/audio_ad_handler.h"
#include "ads/award_outbox.h"
#include "ads/award_reporting.h"
#include "ads/video_ad_handler.h"
#include "menu/main_menu.h"
#include "net/game_link.h"
#include "platform/file_util.h"
#include "session/data.h"
#include "session/library.h"
#include "support/fake_adverts.h"
#include "support/harness.h"
#include "support/wait.h"

namespace {

using namespace pd;

// The write of the award file to end in (1: the award kept, 2: its
// confirmation), and at which step; 0: none.
std::atomic<int> g_kill_write{0};
std::atomic<int> g_kill_step{-1};
std::atomic<int> g_writes_begun{0};

void Say(const char* what) {
  // write(2) rather than stdio: it is in the log even when the next thing is
  // the kill.
  ssize_t ignored = ::write(1, what, std::strlen(what));
  ignored = ::write(1, "\n", 1);
  (void)ignored;
}

void KillAtWriteStep(platform::WriteStep step, const std::filesystem::path& file) {
  if (file.filename() != "award_outbox.json") return;
  if (step == platform::WriteStep::kTemporaryCreated) ++g_writes_begun;
  if (g_writes_begun.load() == g_kill_write.load() && static_cast<int>(step) == g_kill_step) {
    Say("killed at the write step");
    ::raise(SIGKILL);
  }
}

// A component that is only there to carry the display hook below.
struct KillSpot final : platform::Component {
  std::string_view type_name() const override { return "KillSpot"; }
};

int Stop(const std::string& why) {
  std::printf("failed: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> arg;
  bool advert = false, kill_when_credited = false, hold_when_credited = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--advert") {
      advert = true;
    } else if (a == "--kill-when-credited") {
      kill_when_credited = true;
    } else if (a == "--hold-when-credited") {
      hold_when_credited = true;
    } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
      arg[a.substr(2)] = argv[++i];
    } else {
      return Stop("cannot read the argument " + a);
    }
  }
  if (auto kill = arg.find("kill-write"); kill != arg.end()) {
    g_kill_write = std::atoi(kill->second.c_str());
    g_kill_step = std::atoi(kill->second.c_str() + kill->second.find(':') + 1);
    platform::SetWriteStepHookForTest(&KillAtWriteStep);
  }

  testing::HarnessOptions o;
  o.data_dir = arg["dir"];
  o.customise = [&](platform::EngineServices& s) {
    s.settings.web_base_url = arg["base"];
    s.settings.game_server_address = arg["game"];
    s.settings.game_server_port = static_cast<uint16_t>(std::atoi(arg["game-port"].c_str()));
    s.settings.ca_file = arg["ca"];
    // A bound a loaded machine meets: a passing run never waits it out.
    s.settings.connect_timeout_s = std::chrono::duration<double>(testing::kPatience).count();
    s.web = platform::MakeCurlTransport({arg["ca"], 5000});
    // Sealed as the app's host seals it.
    if (auto seal = s.secure->MakeFileSeal(); seal.ok()) s.file_seal = std::move(seal).value();
  };
  testing::Harness h(o);
  session::Data::ResetForTest();
  ads::AudioAdHandler::ResetClassFieldsForTest();
  ads::VideoAdHandler::prizegiven = false;
  // As the sign-in leaves it.
  platform::Element* carrier = h.engine().CreateElement("Library");
  auto* library = h.engine().AddComponent<session::Library>(*carrier);
  library->strings["email"] = arg["email"];
  library->strings["id"] = arg["id"];
  library->session = arg["session"];
  testing::FakeAdverts ads = testing::InstallFakeAdverts(h.engine());
  if (!h.engine().LoadSceneNow("Main")) return Stop("no scene Main");

  // Steps the loop (virtual time) while the sockets work in real time; with
  // --hold-when-credited, no further iteration once the award is credited.
  std::atomic<bool> credited{false};
  auto run_until = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h.RunFrame(1.0 / 50);
      if (hold_when_credited && credited.load()) {
        Say("held after the credit");
        // The test ends the run; this bound only ends one that it left behind.
        std::this_thread::sleep_for(3 * testing::kPatience);
        Say("never ended by the test");
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  auto loaded = [&] {
    platform::Element* camera = h.engine().Find("Main Camera");
    auto* menu = camera ? camera->GetComponent<menu::MainMenu>() : nullptr;
    return menu && menu->intitial_data_loaded;
  };
  if (!run_until(loaded)) return Stop("the player's data never came");
  if (library->failed_to_connect_to_server) return Stop("no game server");
  Say("loaded");
  ads::AwardOutbox* outbox = ads::AwardOutbox::Find(h.engine());
  if (!outbox) return Stop("no award outbox");

  // The latest display hook is the one an award refreshes: this one says so
  // and may end the run there, after the counters and before the report.
  platform::Element* spy = h.engine().CreateElement("KillWhenCredited");
  auto* spy_component = h.engine().AddComponent<KillSpot>(*spy);
  ads::AwardDisplayHook kill_hook([kill_when_credited, &credited] {
    Say("credited");
    credited = true;
    if (!kill_when_credited) return;
    Say("killed when credited");
    ::raise(SIGKILL);
  });
  kill_hook.Attach(*spy_component);

  if (advert) {
    auto* audio = h.engine().Find("AudioMobPluginPrefab")->GetComponent<ads::AudioAdHandler>();
    if (!audio) return Stop("no audio advert handler");
    audio->showAudioAdOptions();
    ads.a->request_completed.Raise(platform::AudioAdRequest::kFinished, nullptr);
    ads.a->playback_started.Raise(platform::AudioAd{"ad", 20});
    ads.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
    Say("advert listened to");
  }
  const std::string player = arg["id"];
  // The next start reports what waits once the link knows the player; an award
  // just earned goes out once it is kept. Either way the run ends when nothing
  // of the player's is pending any more.
  bool settled = run_until([&] {
    return outbox->store().Pending(player).empty() &&
           session::Data::Instance().player.tickets >= (advert ? 1 : 0);
  });
  outbox->WaitForWrites();
  std::printf("tickets shown %d; %s\n", session::Data::Instance().player.tickets,
              settled ? "nothing pending" : "awards still pending");
  std::fflush(stdout);
  return settled ? 0 : 1;
}
