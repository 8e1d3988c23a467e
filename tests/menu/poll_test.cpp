// The fixed-step poll, the frame step and the focus handler of the main menu.
#include <gtest/gtest.h>

#include "menu/menu_fixture.h"

namespace pd::testing {

using session::FindLibrary;

namespace {

class PollTest : public MenuTest {
 protected:
  void SetUp() override {
    h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
    link_->connect_result = true;
    LoadMain();
  }
  void Step() { h_.engine().RunFixedStep(); }
};

TEST_F(PollTest, EveryRaisedFlagIsHandledInOneStepInOrder) {
  library_->INACTIVITY_DISCONNECT = true;
  library_->versionMissmatch = true;
  library_->initial_data = true;
  library_->leaderBoardArrived = true;
  library_->ticketBoardArrived = true;
  library_->chat_messages_arrived = true;
  library_->chat_message_arrived = true;
  library_->chat_reported = 7;
  library_->account_delete = true;
  library_->update_received = true;
  library_->debug_text = "Message receivedPLAYER_DATA";

  Step();

  // 1 and 2: the title scene is requested, the version notice is handed over.
  EXPECT_EQ(h_.engine().pending_scene(), "Titlescreen");
  EXPECT_FALSE(library_->INACTIVITY_DISCONNECT);
  EXPECT_FALSE(library_->versionMissmatch);
  EXPECT_TRUE(library_->versionMissmatchMain);
  // 3 ran although a scene load was requested first: the data loaded.
  EXPECT_FALSE(library_->initial_data);
  EXPECT_TRUE(menu_->intitial_data_loaded);
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
  // 5 to 9: every mailbox emptied.
  EXPECT_FALSE(library_->leaderBoardArrived);
  EXPECT_FALSE(library_->ticketBoardArrived);
  EXPECT_FALSE(library_->chat_messages_arrived);
  EXPECT_FALSE(library_->chat_message_arrived);
  EXPECT_EQ(library_->chat_reported.load(), 0);
  // 10.
  EXPECT_TRUE(CanvasEnabled("Canvas_AccountDeleted"));
  // 11 after 3: the countdown started by the data already ticked once.
  EXPECT_EQ(h_.TextOf("season_ends1").rfind("0:01:59:5", 0), 0u) << h_.TextOf("season_ends1");
  // 12 after 3: the status line shows the message, not "data_loaded".
  EXPECT_EQ(h_.TextOf("error_text"), "Message receivedPLAYER_DATA");
  EXPECT_TRUE(library_->debug_text.empty());
  EXPECT_FALSE(library_->update_received);
}

TEST_F(PollTest, SceneLoadRequestedEarlyLetsLaterChecksRun) {
  library_->INACTIVITY_DISCONNECT = true;
  library_->debug_text = "late";
  Step();
  EXPECT_EQ(h_.engine().pending_scene(), "Titlescreen");
  EXPECT_EQ(h_.TextOf("error_text"), "late");
  // The poll keeps running until the scene is replaced.
  library_->debug_text = "later";
  Step();
  EXPECT_EQ(h_.TextOf("error_text"), "later");
}

TEST_F(PollTest, ChatRemovalAtZeroOrBelowDoesNothing) {
  for (int id : {0, -3}) {
    SCOPED_TRACE(id);
    library_->chat_reported = id;
    Step();
    EXPECT_EQ(library_->chat_reported.load(), id);
  }
}

TEST_F(PollTest, AccountDeletedPanelIsShownAgainAtEveryStep) {
  library_->account_delete = true;
  for (int i = 0; i < 3; ++i) {
    SetCanvas("Canvas_AccountDeleted", false);
    Step();
    EXPECT_TRUE(CanvasEnabled("Canvas_AccountDeleted"));
    EXPECT_TRUE(library_->account_delete);
  }
}

TEST_F(PollTest, NothingRaisedChangesNothing) {
  h_.engine().Find("error_text")->text->text = "kept";
  Step();
  EXPECT_EQ(h_.TextOf("error_text"), "kept");
  EXPECT_TRUE(h_.engine().pending_scene().empty());
  EXPECT_TRUE(CanvasEnabled("Canvas_loading"));
  EXPECT_FALSE(CanvasEnabled("Canvas_AccountDeleted"));
}

// The title scene here is a stand-in: these tests are about leaving "Main".
class LeavingTest : public MenuTest {
 protected:
  LeavingTest() : MenuTest(StandInTitleOptions()) {}
  void SetUp() override {
    link_->connect_result = true;
    LoadMain();
  }
};

TEST_F(LeavingTest, TitleSceneLoadsAtTheEndOfTheIterationAndLibrarySurvives) {
  library_->versionMissmatch = true;
  h_.RunFrame(1.0 / 50.0);
  EXPECT_EQ(h_.engine().active_scene(), "Titlescreen");
  EXPECT_NE(h_.engine().Find("TitleStandIn"), nullptr);
  EXPECT_EQ(FindLibrary(h_.engine()), library_);
  EXPECT_TRUE(library_->versionMissmatchMain);
}

TEST_F(LeavingTest, DeviceRefusalInTheFrameStep) {
  library_->device_error = true;
  h_.RunFrame(1.0 / 200.0);  // a frame without a fixed step
  EXPECT_EQ(h_.engine().active_scene(), "Titlescreen");
  EXPECT_FALSE(library_->device_error);
  EXPECT_TRUE(library_->device_error_main);
}

TEST_F(PollTest, FocusLostDuringAnAudioAdvertMarksIt) {
  library_->initial_data = true;
  Step();
  player().audio_active = true;
  h_.engine().SetFocus(false);
  EXPECT_TRUE(player().focus_lost_during_advert);
  EXPECT_TRUE(CanvasEnabled("Canvas_audio_disturbed"));
  menu_->closeAdInterrupted();
  EXPECT_FALSE(CanvasEnabled("Canvas_audio_disturbed"));
}

TEST_F(PollTest, FocusLostWithoutAnAdvertOrBeforeLoadingChangesNothing) {
  player().audio_active = true;
  h_.engine().SetFocus(false);  // not loaded yet
  EXPECT_FALSE(player().focus_lost_during_advert);
  library_->initial_data = true;
  Step();
  player().audio_active = false;
  h_.engine().SetFocus(false);
  EXPECT_FALSE(player().focus_lost_during_advert);
  EXPECT_FALSE(CanvasEnabled("Canvas_audio_disturbed"));
}

}  // namespace
}  // namespace pd::testing
