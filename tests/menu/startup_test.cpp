// Main menu start-up with a scripted game-server link and the fake web transport:
// the creation and start-up steps, the web fallback's reply handling, retries,
// unreadable replies and the first-login reset.
#include <gtest/gtest.h>

#include <string>

#include "menu/link_watch.h"
#include "menu/menu_fixture.h"
#include "menu/web_watch.h"
#include "platform/md5.h"
#include "session/number_format.h"
#include "support/fake_adverts.h"

namespace pd::testing {

using session::Data;

namespace {

// Appended to the web base URL to form the address posted to. The tests also use it with PostedTo
// to count start-up requests apart from other posts, such as the puzzle fetch.
constexpr const char* kDataPath = "/rodorEZ_data.php";

// Builds a complete reply: "key:value" pairs split by "|" and closed by ";". Only the three values
// the tests vary are parameters. The default first_login of "1" avoids the progress reset, so a
// test that wants the reset passes "0".
std::string FullReply(const std::string& first_login = "1", const std::string& video = "0",
                      const std::string& device_problem = "0") {
  return "id:42|displayname:Ann|ref_code:1234|audio:3|video:" + video +
         "|tickets:17|first_login:" + first_login +
         "|easy:1|medium:0|hard:1|referrals:5|referral_t:10|prize_money:1250|device_problem:" +
         device_problem + ";";
}

class StartupTest : public MenuTest {};

TEST_F(StartupTest, CreationShowsTheLoadingPanel) {
  LoadMain(/*run_first_frame=*/false);
  EXPECT_TRUE(CanvasEnabled("Canvas_loading"));
  platform::Element* figure = h_.engine().Find("loading_pioneer");
  ASSERT_NE(figure, nullptr);
  EXPECT_TRUE(figure->animator->GetBool("walking"));
  EXPECT_FALSE(menu_->intitial_data_loaded);
}

TEST_F(StartupTest, StartUpKeepsTheScreenOnAndMakesThePuzzleRecords) {
  // Must be set before LoadMain, because the first frame run there already makes the connection
  // attempt. Left alone, the attempt fails and start-up takes the web path.
  link_->connect_result = true;
  LoadMain();
  EXPECT_EQ(h_.engine().sleep_timeout(), -1);
  const Data& d = Data::Instance();
  ASSERT_TRUE(d.sudoku_grid_easy && d.sudoku_grid_medium && d.sudoku_grid_hard);
  EXPECT_EQ(d.sudoku_grid_easy->difficulty, "Easy");
  EXPECT_EQ(d.sudoku_grid_medium->difficulty, "Medium");
  EXPECT_EQ(d.sudoku_grid_hard->difficulty, "Hard");
  for (int v : d.sudoku_grid_hard->values) EXPECT_EQ(v, 0);
  EXPECT_EQ(menu_->library, library_);
}

TEST_F(StartupTest, ConnectedNowRequestsTheDataOverTheLink) {
  link_->connect_result = true;
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
  LoadMain(false);
  platform::UtcTime created = menu_->persona_timer;
  h_.RunFrame(1.0);
  EXPECT_EQ(link_->connect_calls, 1);
  EXPECT_EQ(link_->initial_data_emails, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(h_.TextOf("error_text"), "connected");
  EXPECT_GT(menu_->persona_timer, created);  // the banner period restarts
  EXPECT_FALSE(library_->failed_to_connect_to_server);
  EXPECT_TRUE(h_.web().posted().empty());
  EXPECT_TRUE(CanvasEnabled("Canvas_loading"));  // until PLAYER_DATA arrives
}

// Over the link the puzzles are asked for beside the player's data, so the
// first screen needs no round of its own after them; whichever reply comes
// first, the news panel shows the puzzles once the loading ends, the
// difficulties offered by the flags that came with the data.
TEST_F(StartupTest, OverTheLinkThePuzzlesAreAskedForWithTheData) {
  constexpr const char* kFetchPath = "/rodorEZ_fetch_sudoku.php";
  std::string boards;
  for (const char* word : {"Easy:", "|Medium:", "|Hard:"}) {
    boards += word;
    for (int k = 0; k < 81; ++k) boards += k ? "#0" : "7";
  }
  for (bool puzzles_first : {true, false}) {
    SCOPED_TRACE(puzzles_first ? "the puzzles first" : "the data first");
    session::Data::ResetForTest();
    link_ = std::make_shared<LinkScript>();
    link_->connect_result = true;
    LoadMain();
    ASSERT_EQ(link_->initial_data_emails.size(), 1u);
    h_.RunFrame(1.0 / 50.0);
    ASSERT_EQ(h_.web().PostedTo(kFetchPath).size(), 1u) << "before the data are in";
    EXPECT_FALSE(menu_->intitial_data_loaded);
    auto data_arrive = [&] {
      player().medium = 1;
      library_->initial_data = true;
    };
    if (puzzles_first) {
      h_.web().QueueFor(kFetchPath, FakeReply::Body(boards));
      h_.RunFrames(2, 1.0 / 50.0);
      data_arrive();
    } else {
      data_arrive();
      h_.RunFrame(1.0 / 50.0);
      ASSERT_TRUE(menu_->intitial_data_loaded);
      h_.web().QueueFor(kFetchPath, FakeReply::Body(boards));
    }
    h_.RunFrames(3, 1.0 / 50.0);
    EXPECT_TRUE(menu_->intitial_data_loaded);
    EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
    EXPECT_TRUE(CanvasEnabled("Canvas_News"));
    EXPECT_EQ(Data::Instance().sudoku_grid_easy->values[0], 7);
    EXPECT_TRUE(h_.engine().Find("Button_SudokuEasy")->button->interactable);
    EXPECT_FALSE(h_.engine().Find("Button_SudokuMedium")->button->interactable);
    EXPECT_EQ(h_.web().PostedTo(kFetchPath).size(), 1u) << "one fetch, not one after the data";
    h_.web().ClearPosted();
  }
}

TEST_F(StartupTest, AlreadyConnectedStillRequestsTheData) {
  // The link is up before start-up runs, so connecting is skipped (zero calls), yet the data
  // request must still go out or the loading panel would never close.
  link_->connected = true;
  LoadMain();
  EXPECT_EQ(link_->connect_calls, 0);
  EXPECT_EQ(h_.TextOf("error_text"), "already connected");
  EXPECT_EQ(link_->initial_data_emails, std::vector<std::string>{"ann@example.com"});
  // Stands in for the PLAYER_DATA handler, which raises this flag once all fields are stored. The
  // menu notices it by polling, so another frame is needed before the panel closes.
  library_->initial_data = true;  // the player-data answer
  h_.RunFrame(1.0 / 50.0);
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
  EXPECT_TRUE(menu_->intitial_data_loaded);
}

TEST_F(StartupTest, DataLoadedOverTheLink) {
  // Installed before the scene loads, so that the handlers started at the end of loading find the
  // fakes in place.
  FakeAdverts ads = InstallFakeAdverts(h_.engine());
  link_->connect_result = true;
  LoadMain(false);
  h_.RunFrame(1.0 / 50.0);
  // The values are stored before initial_data is raised, as the end of loading writes them into
  // the labels. With audio equal to max_audio the label reads "0/25", not "25/25".
  player().tickets = 9;
  Data::Instance().max_audio = 25;
  player().audio = 25;
  library_->initial_data = true;
  // A single fixed step is enough to pick up the flag; no full frame is needed.
  h_.engine().RunFixedStep();
  EXPECT_EQ(h_.TextOf("error_text"), "data_loaded");
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
  EXPECT_FALSE(h_.engine().FindIncludingInactive("loading_pioneer")->active_self());
  // Over the link the prize countdown starts together with the loaded data. The web path leaves
  // this flag down.
  EXPECT_TRUE(library_->countdown_prize_timer);
  // Both advert handlers were started: the audio one attached to SDK A, the
  // video one initialised its SDK.
  EXPECT_EQ(ads.a->request_completed.size(), 1u);
  EXPECT_EQ(ads.video->Count("Init"), 1u);
  EXPECT_EQ(h_.TextOf("ticket_count"), "You have <color=#FFB800>9</color> Tickets");
  EXPECT_EQ(h_.TextOf("AudioCount"), "0/25");
}

TEST_F(StartupTest, VideoAlreadyRewardedSkipsTheVideoHandler) {
  FakeAdverts ads = InstallFakeAdverts(h_.engine());
  LoadMain(false);
  // A video value of "2" is what makes the menu skip the video handler; the default "0" would not
  // show this. The reply is queued before the first frame, so it is ready when the fallback posts.
  h_.web().Queue(FakeReply::Body(FullReply("1", /*video=*/"2")));
  h_.RunFrames(4, 1.0 / 50.0);
  ASSERT_TRUE(menu_->intitial_data_loaded);
  EXPECT_EQ(ads.a->request_completed.size(), 1u) << "the audio handler starts all the same";
  EXPECT_EQ(ads.video->Count("SetUserId"), 0u);
  EXPECT_EQ(ads.video->Count("Init"), 0u) << "the video SDK stays uninitialised in this run";
}

TEST_F(StartupTest, WebFallbackPostsEmailDeviceAndSession) {
  LoadMain();
  EXPECT_TRUE(library_->failed_to_connect_to_server);
  h_.RunFrame(1.0 / 50.0);
  auto posts = h_.web().PostedTo(kDataPath);
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_EQ(posts[0].form.size(), 3u);
  EXPECT_EQ(posts[0].form[0], (std::pair<std::string, std::string>{"email", "ann@example.com"}));
  // This platform reports "n/a" for the engine's identifier, so the id is the MD5
  // of the secure id, or the empty text when there is none.
  ASSERT_EQ(h_.engine().device().UniqueDeviceId(), "n/a");
  Result<std::string> android_id = h_.engine().device().SecureSetting("android_id");
  std::string expected = android_id ? platform::Md5Hex(*android_id).value_or("?") : "";
  EXPECT_EQ(posts[0].form[1], (std::pair<std::string, std::string>{"device_id", expected}));
  EXPECT_EQ(posts[0].form[2], (std::pair<std::string, std::string>{"session", "s3ss10n"}));
  EXPECT_EQ(menu_->url, h_.engine().settings().web_base_url + kDataPath);
}

// A connection error and an empty reply are asked again, after 0.25 s and then
// 0.5 s (not at once), and the third answer is read.
TEST_F(StartupTest, ConnectionErrorsAndEmptyRepliesRetryAfterTheirWaits) {
  LoadMain();
  h_.web().Queue(FakeReply::ConnectionError());
  h_.web().Queue(FakeReply::Body("", 500));
  h_.web().Queue(FakeReply::Body(FullReply()));
  h_.RunFrames(8, 1.0 / 50.0);
  EXPECT_EQ(h_.web().PostedTo(kDataPath).size(), 1u);  // the first wait is not over
  h_.RunFor(1.0, 1.0 / 50.0);
  EXPECT_EQ(h_.web().PostedTo(kDataPath).size(), 3u);
  EXPECT_TRUE(menu_->intitial_data_loaded);
  // What is left is the puzzle fetch that the end of loading starts, waiting for
  // its reply.
  EXPECT_EQ(h_.web().PostedTo("/rodorEZ_fetch_sudoku.php").size(), 1u);
  EXPECT_EQ(menu_->live_task_count(), 1u);
}

// A web service that is down: the data request goes again after 0.25, 0.5, 1,
// 2, 4, then 8 s each time (engine time), for as long as it fails; the offline
// bar says so meanwhile; the first answer loads the menu and says "Back online"
// for a moment, and a later failure starts from 0.25 s again.
TEST_F(StartupTest, AFailingDataRequestBacksOffUpToEightSecondsAndTheBarShowsAndClears) {
  LoadMain();
  h_.web().SetFallback(FakeReply::ConnectionError());
  const double start = h_.engine().clock().time();
  std::vector<double> at;  // when each data request went out, from the first
  while (h_.engine().clock().time() - start < 40) {
    const size_t before = h_.web().PostedTo(kDataPath).size();
    h_.RunFrame(1.0 / 50.0);
    if (h_.web().PostedTo(kDataPath).size() > before) at.push_back(h_.engine().clock().time());
    if (at.size() == 2) {
      EXPECT_TRUE(CanvasEnabled("Canvas_Offline"));
      EXPECT_EQ(h_.TextOf("Offline_text"), menu::kOfflineText);
      EXPECT_EQ(h_.TextOf("OfflineReason"), menu::kUnreachableReasonText);
    }
  }
  const double expected[] = {0.25, 0.5, 1, 2, 4, 8, 8, 8};
  ASSERT_GE(at.size(), std::size(expected) + 1) << "posts: " << at.size();
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("wait " + std::to_string(i + 1));
    // One request per wait; a wait ends at the first fixed step past it, and the
    // restarted request posts after its own frame.
    EXPECT_GE(at[i + 1] - at[i], expected[i] - 1e-9);
    EXPECT_LE(at[i + 1] - at[i], expected[i] + 0.1);
  }
  EXPECT_FALSE(menu_->intitial_data_loaded);
  EXPECT_TRUE(CanvasEnabled("Canvas_Offline"));

  // The service answers: the menu loads and the bar says "Back online", then goes.
  h_.web().SetFallback(std::nullopt);
  h_.web().QueueFor(kDataPath, FakeReply::Body(FullReply("0")));
  ASSERT_TRUE(h_.RunUntil([&] { return menu_->intitial_data_loaded; }, 50 * 10, 1.0 / 50.0));
  EXPECT_TRUE(CanvasEnabled("Canvas_Offline"));
  EXPECT_EQ(h_.TextOf("Offline_text"), menu::kBackOnlineText);
  EXPECT_EQ(h_.TextOf("OfflineReason"), "");
  h_.RunFor(menu::WebWatch::kBackOnlineFor + 0.1, 1.0 / 50.0);
  EXPECT_FALSE(CanvasEnabled("Canvas_Offline"));

  // The waits start again from the first once the service has answered.
  const size_t before = h_.web().PostedTo(kDataPath).size();
  h_.web().QueueFor(kDataPath, FakeReply::ConnectionError());
  h_.web().QueueFor(kDataPath, FakeReply::Body(FullReply("0")));
  menu_->retry("GetInitialData");  // asked again by name, at once
  h_.RunFrames(3, 1.0 / 50.0);
  EXPECT_EQ(h_.web().PostedTo(kDataPath).size(), before + 1);
  EXPECT_TRUE(CanvasEnabled("Canvas_Offline"));
  h_.RunFor(0.35, 1.0 / 50.0);
  EXPECT_EQ(h_.web().PostedTo(kDataPath).size(), before + 2);
}

TEST_F(StartupTest, UnreadableReplyStopsWithAVisibleError) {
  struct Case {
    const char* what;
    std::string body;
    int tickets_after;   // what the reply stored before the bad key
    const char* reason;  // what the popup says of it
  } const cases[] = {
      {"non-integer",
       "id:42|displayname:Ann|ref_code:1|audio:1|video:0|tickets:lots|first_login:1;", -1,
       "the value of \"tickets:\" is not a number"},
      {"missing key", "id:42|displayname:Ann|ref_code:1|audio:1|video:0|tickets:8;", 8,
       "\"first_login:\" is missing"},
      {"id not a number", "id:abc|displayname:Ann;", -1, "the value of \"id:\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data::ResetForTest();
    player().tickets = -1;
    LoadMain();
    h_.web().Queue(FakeReply::Body(c.body));
    h_.RunFrames(6, 1.0 / 50.0);
    EXPECT_EQ(h_.web().PostedTo(kDataPath).size(), 1u);  // no retry loop
    EXPECT_EQ(h_.TextOf("error_text"), "Server Error");
    // The loading panel gives way to a popup with the reason and a way back.
    EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
    EXPECT_TRUE(CanvasEnabled("Canvas_DataError"));
    EXPECT_NE(h_.TextOf("DataErrorText").find(c.reason), std::string::npos)
        << h_.TextOf("DataErrorText");
    platform::Element* figure = h_.engine().FindIncludingInactive("loading_pioneer");
    ASSERT_TRUE(figure && figure->animator);
    EXPECT_FALSE(figure->animator->GetBool("walking"));  // the loading figure stops
    EXPECT_FALSE(menu_->intitial_data_loaded);
    EXPECT_EQ(player().tickets, c.tickets_after);
    EXPECT_TRUE(h_.engine().pending_scene().empty());
    EXPECT_EQ(menu_->live_task_count(), 0u);
    h_.web().ClearPosted();
  }
}

TEST_F(StartupTest, TheDataErrorPopupLeadsBackToTheTitleScreen) {
  LoadMain();
  h_.web().Queue(FakeReply::Body("id:42|displayname:Ann|ref_code:x;"));
  h_.RunFrames(4, 1.0 / 50.0);
  ASSERT_TRUE(CanvasEnabled("Canvas_DataError"));
  // The click only requests the scene, which is why the test reads pending_scene. The popup closes
  // at once, without waiting for the change.
  EXPECT_TRUE(h_.Click("Button_DataErrorBack"));
  EXPECT_EQ(h_.engine().pending_scene(), "Titlescreen");
  EXPECT_FALSE(CanvasEnabled("Canvas_DataError"));
}

TEST_F(StartupTest, WebPathLeavesTheCountdownUntilFocusReturns) {
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
  LoadMain();
  h_.web().Queue(FakeReply::Body(FullReply()));
  h_.RunFrames(4, 1.0 / 50.0);
  ASSERT_TRUE(menu_->intitial_data_loaded);
  EXPECT_EQ(h_.TextOf("season_ends1"), "0:00:00:00");  // as the scene has it
  EXPECT_EQ(h_.TextOf("prize_money1"), "\u00A350");
  EXPECT_FALSE(library_->countdown_prize_timer);
  h_.engine().SetFocus(false);
  h_.engine().SetFocus(true);
  EXPECT_EQ(h_.TextOf("season_ends1"), "0:01:59:59");  // 10:00:00.1 now, no tick yet
  EXPECT_EQ(h_.TextOf("prize_money1"),
            "\u00A31" + session::CurrentNumberLocale().thousands_sep + "250");
}

class FirstLoginTest : public MenuTest {
 protected:
  // Counts how many of the 3 x 81 = 243 progress keys hold the value. The fallback -1 keeps an
  // absent key from being counted as 0, so KeysAt(0) == 243 proves that each key was really
  // written.
  int KeysAt(int value) {
    int n = 0;
    for (const char* prefix : {"sudoku_easy", "sudoku_medium", "sudoku_hard"}) {
      for (int i = 0; i <= 80; ++i) {
        if (h_.engine().prefs().GetInt(prefix + std::to_string(i), -1) == value) ++n;
      }
    }
    return n;
  }
  // Writes 5, which differs from both the reset value 0 and the absent marker -1, so a reset key
  // and an untouched one can be told apart.
  void FillProgress() {
    for (const char* prefix : {"sudoku_easy", "sudoku_medium", "sudoku_hard"}) {
      for (int i = 0; i <= 80; ++i) h_.engine().prefs().SetInt(prefix + std::to_string(i), 5);
    }
  }
};

TEST_F(FirstLoginTest, FirstLoginResetsAll243KeysWithOneSavePerCell) {
  FillProgress();
  LoadMain();
  // Taken after LoadMain so that saves made during start-up don't count towards the reset.
  size_t saves = h_.engine().prefs().save_count();
  h_.web().Queue(FakeReply::Body(FullReply("0")));
  h_.RunFrames(4, 1.0 / 50.0);
  ASSERT_TRUE(menu_->intitial_data_loaded);
  EXPECT_EQ(KeysAt(0), 243);
  // The three grids share one save per cell index, giving 81 saves rather than 243 or a single
  // one.
  EXPECT_EQ(h_.engine().prefs().save_count() - saves, 81u);
  // The flag is raised after the reset, so the same session does not clear the progress again.
  EXPECT_EQ(player().first_login, 1);
  // Cell indices end at 80; this catches a loop that runs one step too far.
  EXPECT_FALSE(h_.engine().prefs().HasKey("sudoku_easy81"));
}

TEST_F(FirstLoginTest, LaterLoginResetsNothing) {
  FillProgress();
  LoadMain();
  size_t saves = h_.engine().prefs().save_count();
  h_.web().Queue(FakeReply::Body(FullReply("1")));
  h_.RunFrames(4, 1.0 / 50.0);
  ASSERT_TRUE(menu_->intitial_data_loaded);
  EXPECT_EQ(KeysAt(5), 243);
  EXPECT_EQ(h_.engine().prefs().save_count(), saves);
}

TEST_F(FirstLoginTest, FirstLoginOverTheLinkToo) {
  FillProgress();
  link_->connect_result = true;
  LoadMain();
  // Set before initial_data is raised, since the fixed step that sees the flag decides on the
  // reset from this value.
  player().first_login = 0;
  library_->initial_data = true;
  h_.engine().RunFixedStep();
  EXPECT_EQ(KeysAt(0), 243);
  EXPECT_EQ(player().first_login, 1);
}

TEST_F(StartupTest, CheckConnectionStartsTheNamedTaskWhenReachable) {
  LoadMain(false);
  int started = 0;
  menu_->retries().Add("probe", [&started]() -> platform::Task {
    ++started;
    co_return;
  });
  menu_->checkConnection("probe");
  menu_->checkConnection("no such task");
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace pd::testing
