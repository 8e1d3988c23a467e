// MainMenu start-up: the loading panel, the puzzle records, the game-server link
// or the web fallback for the player's data, and the end of loading.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "menu/data_reply.h"
#include "menu/main_menu.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/md5.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "sudoku/puzzle_progress.h"

namespace pd::menu {

using ads::BannerPlacement;

using session::Data;
using session::FindLibrary;
using session::IsRetryOutcome;
using session::Player;
using session::SplitRecords;
using session::Sudoku;

namespace {

constexpr std::string_view kDataPath = "/rodorEZ_data.php";

// The advert handlers' start operations on their scene elements.
const platform::Element::Binding kStartAudioAds{"AudioMobPluginPrefab", "AudioAdHandler",
                                                "initialiseAudioAds"};
const platform::Element::Binding kStartVideoAds{"Button_VideoAdAvailable", "VideoAdHandler",
                                                "Initialise_video_ads"};

}  // namespace

void MainMenu::Start() {
  // Keep the screen awake while the main scene runs.
  engine().SetSleepTimeout(-1);

  Data& shared = Data::Instance();
  shared.sudoku_grid_easy = Sudoku{"Easy", {}};
  shared.sudoku_grid_medium = Sudoku{"Medium", {}};
  shared.sudoku_grid_hard = Sudoku{"Hard", {}};

  library = FindLibrary(engine());
  if (!library) {
    spdlog::error("MainMenu: no element \"Library\" with the shared state; the menu cannot load");
    // The loading panel stays: it says why, rather than seeming to load forever.
    platform::SetText(engine(), "LoadingText",
                      "Not signed in. Start the app at the title screen and sign in.",
                      platform::Quiet::kYes);
    return;
  }

  if (!BannerPlacement::Excluded(library->String("id").value_or(""))) place_banner();

  const net::GameLink& link = net::CurrentGameLink();
  // The e-mail address is written by the sign-in before this scene loads. Should
  // it be missing, the request still goes out (with an empty address) so that
  // the server's refusal, not a silent stop, decides what happens next.
  std::string email = library->String("email").value_or("");
  if (!library->String("email")) spdlog::error("MainMenu: no signed-in e-mail address");

  if (link.is_connected()) {
    // The link stays open after an inactivity logout or a version or device
    // refusal, so a new sign-in finds it connected. Asking for the data again
    // is what ends the loading; without it the player would wait forever.
    platform::SetText(engine(), "error_text", "already connected");
    link.get_initial_data(email);
    FetchPuzzlesWithTheData();
    return;
  }
  StartTask(OpenLinkThenLoad(std::move(email)));
}

platform::Task MainMenu::OpenLinkThenLoad(std::string email) {
  const net::GameLink link = net::CurrentGameLink();
  // The set-up can take seconds with a slow or silent server: it runs off the
  // main thread, and the start-up goes on from here once its outcome is in. A
  // scene that ends meanwhile ends this task; the outcome is then dropped.
  platform::ExternalAwait<Result<void>> opened;
  opened.start = [connect = link.connect](std::function<void(Result<void>)> done) {
    connect(std::move(done));
  };
  const Result<void> connected = co_await opened;
  if (!library) co_return;
  // A failure is logged where the link failed; here it only chooses the path.
  if (connected) {
    platform::SetText(engine(), "error_text", "connected");
    persona_timer = engine().clock().utc_now();
    link.get_initial_data(email);
    FetchPuzzlesWithTheData();
    co_return;
  }
  // Set for good: from now on chat, lists and ticket reports use the web service.
  library->failed_to_connect_to_server = true;
  StartTask(GetInitialData());
}

platform::Task MainMenu::GetInitialData() {
  std::string device_id = engine().device().UniqueDeviceId();
  if (device_id == "n/a") {
    Result<std::string> android = GetDeviceID();
    if (android.ok()) {
      device_id = std::move(android).value();
    } else {
      // On purpose: the request still goes out, with an empty device id, so
      // that the server decides what a device it cannot tell apart may do.
      spdlog::info("MainMenu: no device id ({}); the device id is sent empty",
                   android.error().message);
      device_id.clear();
    }
  }
  co_await platform::NextFrame();
  if (!library) co_return;

  wire::Form form{{"email", library->String("email").value_or("")},
                  {"device_id", device_id},
                  // Session binding: the reference back end refuses a data request whose
                  // session does not belong to the player; other servers ignore it.
                  {"session", library->session}};
  url = engine().settings().web_base_url + std::string(kDataPath);
  platform::WebResult reply = co_await engine().web().Post(url, std::move(form));
  if (IsRetryOutcome(reply)) {
    RetryAfterFailure("GetInitialData");
    co_return;
  }
  if (!ApplyInitialData(reply.body)) co_return;
  FirstLoginReset();
  FinishLoading();
}

bool MainMenu::ApplyInitialData(const std::string& body) {
  // Only the first record is read, so only it is kept.
  data = SplitRecords(body, 1);

  // A reply we cannot read ends the loading here: the status line says so, a
  // popup gives the reason and a way back to the sign-in, and the log names the
  // key, instead of a loading panel that stays up with no way out.
  auto unreadable = [&](std::string_view key, const std::optional<std::string>& value) {
    std::string reason;
    if (value) {
      spdlog::error("data reply: {} holds '{}', not an integer; loading stopped", key, *value);
      reason = fmt::format("the value of \"{}\" is not a number", key);
    } else {
      spdlog::error("data reply: no {} in the first record; loading stopped", key);
      reason = fmt::format("\"{}\" is missing", key);
    }
    platform::SetText(engine(), "error_text", "Server Error");
    if (platform::Element* figure = SceneField("loading_pioneer"); figure && figure->animator) {
      figure->animator->SetBool("walking", false);
    }
    hideLoading();
    platform::SetText(engine(), "DataErrorText",
                      "The server's reply with your data could not be read (" + reason +
                          ").\nPlease sign in again later.");
    platform::ShowCanvas(engine(), "Canvas_DataError", true);
    return false;
  };

  const DataReplyRead read = ReadDataRecord(data.front(), *library, Data::Instance());
  switch (read.outcome) {
    case DataReplyRead::kComplete:
      return true;
    case DataReplyRead::kUnreadable:
      return unreadable(read.failed_key, read.failed_value);
    case DataReplyRead::kNoPlayer:
      engine().LoadScene("Titlescreen");
      return false;
    case DataReplyRead::kDeviceRefused:
      library->device_error_main = true;
      engine().LoadScene("Titlescreen");
      return false;
  }
  return false;
}

void MainMenu::data_loaded() {
  FirstLoginReset();
  platform::SetText(engine(), "error_text", "data_loaded");
  startTimerCountdown();
  FinishLoading();
}

void MainMenu::FinishLoading() {
  hideLoading();
  intitial_data_loaded = true;
  // The advert handlers are components of their own elements, called by name as
  // a scene binding would; the binding logs when no handler is there.
  engine().InvokeBinding(kStartAudioAds, &element());
  if (Data::Instance().player.video == 0) engine().InvokeBinding(kStartVideoAds, &element());
  update_advert_display();
  // The first screen is News, and its panel comes with the puzzles. Over the
  // link they were asked for with the data: a reply that came first offered
  // the difficulties by flags that were not in yet, so they are offered again
  // by the flags that came (a reply still on its way uses these). Over the web
  // service they are fetched now that the flags are known (and the progress of
  // a new period cleared).
  if (puzzles_asked_with_data_) {
    puzzle_fetch_.OfferUnsolved();
  } else {
    FetchPuzzlesWithTheData();
  }
}

void MainMenu::FetchPuzzlesWithTheData() {
  if (std::exchange(puzzles_asked_with_data_, true)) return;
  checkConnection("fetchSudoku");
}

void MainMenu::FirstLoginReset() {
  Player& player = Data::Instance().player;
  if (player.first_login != 0) return;
  player.first_login = 1;
  // A new period: the progress of the previous puzzles goes.
  sudoku::ClearAllProgress(engine().prefs());
}

void MainMenu::showLoading() {
  platform::ShowCanvas(engine(), "Canvas_loading", true);
  if (platform::Element* figure = SceneField("loading_pioneer")) {
    figure->SetActive(true);
    if (figure->animator) figure->animator->SetBool("walking", true);
  } else {
    spdlog::warn("MainMenu: the scene gives no loading_pioneer");
  }
}

void MainMenu::backToTitlescreen() {
  platform::ShowCanvas(engine(), "Canvas_DataError", false);
  engine().LoadScene("Titlescreen");
}

void MainMenu::hideLoading() {
  platform::ShowCanvas(engine(), "Canvas_loading", false);
  if (platform::Element* figure = SceneField("loading_pioneer")) figure->SetActive(false);
}

Result<std::string> MainMenu::GetDeviceID() {
  Result<std::string> android_id = engine().device().SecureSetting("android_id");
  if (!android_id) return Fail("no Android secure id: " + android_id.error().message);
  Result<std::string> hex = platform::Md5Hex(*android_id);
  if (!hex) return hex;
  if (hex->size() < 32) hex->insert(0, 32 - hex->size(), '0');
  return hex;
}

void MainMenu::checkConnection(const std::string& name) {
  if (engine().reachability().Current() == platform::Reachability::kNotReachable) return;
  retry(name);
}

}  // namespace pd::menu
