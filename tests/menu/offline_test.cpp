// The main menu when the game-server link drops mid-session: the offline bar,
// the reconnect in the background with its waits, the player's data asked for
// again once back (offers and counts the server's), what waits for the server
// meanwhile, chat that could not go out, and no logout for a link that drops.
#include <gtest/gtest.h>

#include "ads/ads_fixture.h"
#include "menu/link_watch.h"

namespace pd::testing {
namespace {

class OfflineTest : public AdsTest {
 protected:
  void SetUp() override {
    LoadMainAndData();
    link_->connected = true;
    h_.RunFrames(2);
  }
  // The link drops and every connection attempt fails until `back` is set.
  void Drop() {
    link_->connected = false;
    link_->connect_result = false;
  }
  bool BarShows(std::string_view text) {
    return CanvasEnabled("Canvas_Offline") && h_.TextOf("Offline_text") == text;
  }
};

TEST_F(OfflineTest, ADroppedLinkShowsTheBarReconnectsAndComesBackOnline) {
  EXPECT_FALSE(CanvasEnabled("Canvas_Offline"));
  const size_t asked = link_->initial_data_emails.size();
  const int tries = link_->connect_calls;
  Drop();
  h_.RunFrames(2);
  EXPECT_TRUE(BarShows(menu::kOfflineText));
  EXPECT_TRUE(library_->link_offline);
  EXPECT_EQ(link_->connect_calls, tries + 1);  // the first attempt at once
  // Then after 1 s, 2 s, 4 s...: not every step.
  h_.RunFor(0.9);
  EXPECT_EQ(link_->connect_calls, tries + 1);
  h_.RunFor(0.2);
  EXPECT_EQ(link_->connect_calls, tries + 2);
  h_.RunFor(2.1);
  EXPECT_EQ(link_->connect_calls, tries + 3);
  // No logout for a link that drops.
  EXPECT_EQ(h_.engine().active_scene(), "Main");
  EXPECT_FALSE(library_->INACTIVITY_DISCONNECT);
  // The server is back: the next attempt connects, and the player's data are
  // asked for on the new connection (SET_NAME).
  link_->connect_result = true;
  h_.RunFor(4.1);
  EXPECT_EQ(link_->initial_data_emails.size(), asked + 1);
  EXPECT_TRUE(BarShows(menu::kBackOnlineText));
  EXPECT_FALSE(library_->link_offline);
  h_.RunFor(3.5);
  EXPECT_FALSE(CanvasEnabled("Canvas_Offline"));
}

TEST_F(OfflineTest, WhatNeedsTheServerWaitsWithTheReasonWhileOffline) {
  menu_->showTickets();
  audio().GetAdAvailability();
  ads_.a->AnswerAvailability(true);
  ASSERT_TRUE(CanvasEnabled("Canvas_AudioAdAvailable"));
  ASSERT_TRUE(Interactable("Button_TicketLeaderboard"));
  Drop();
  h_.RunFrames(2);
  EXPECT_FALSE(CanvasEnabled("Canvas_AudioAdAvailable"));
  EXPECT_FALSE(Interactable("Button_VideoAdAvailable"));
  EXPECT_FALSE(Interactable("Button_TicketLeaderboard"));
  EXPECT_FALSE(Interactable("Button_DeleteAccount"));
  EXPECT_EQ(h_.TextOf("OfflineReason"), menu::kOfflineReasonText);
  // The advert poll offers nothing while offline.
  ads_.a->ClearCalls();
  audio().GetAdAvailability();
  EXPECT_EQ(ads_.a->Count("QueryAvailability"), 0u);
  // Back: usable again, and the reason goes.
  link_->connect_result = true;
  h_.RunFor(1.2);
  EXPECT_TRUE(Interactable("Button_TicketLeaderboard"));
  EXPECT_TRUE(Interactable("Button_DeleteAccount"));
  EXPECT_EQ(h_.TextOf("OfflineReason"), "");
}

// The player's data on the new connection start the advert handlers again:
// their first poll runs at the next step, not at the end of the last interval.
TEST_F(OfflineTest, TheOffersAreBackAtTheNextStepAfterTheDataArrive) {
  // The last poll ran a moment ago: the next is 35 s away.
  ads::AudioAdHandler::advert_timer = static_cast<float>(h_.engine().clock().time()) + 35;
  ads_.a->ClearCalls();
  library_->initial_data = true;  // the PLAYER_DATA of a reconnect
  h_.RunFrames(3);
  EXPECT_GE(ads_.a->Count("QueryAvailability"), 1u);
}

TEST_F(OfflineTest, ChatTypedWhileOfflineIsShownNotSentAndATapSendsItOnceBack) {
  menu_->showChat();
  Drop();
  h_.RunFrames(2);
  h_.Type("ChatSend", "are you there?");
  menu_->ChatSend();
  EXPECT_TRUE(link_->sent_chats.empty());
  platform::Element* pending = h_.engine().Find("chat_pending");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->TextsInChildren().at(0)->text, "are you there?");
  EXPECT_EQ(h_.TextOf("Button_ChatRetry_label"), "not sent \u2014 tap to retry");
  EXPECT_EQ(h_.Get("ChatSend").input->text, "");  // the field is free for the next one
  // Still offline: a tap keeps it waiting.
  ASSERT_TRUE(h_.Click("Button_ChatRetry"));
  h_.RunFrames(1);
  EXPECT_TRUE(link_->sent_chats.empty());
  ASSERT_NE(h_.engine().Find("chat_pending"), nullptr);
  // Back online: the tap sends it.
  link_->connected = true;
  link_->connect_result = true;
  h_.RunFrames(2);
  ASSERT_TRUE(h_.Click("Button_ChatRetry"));
  h_.RunFrames(1);
  EXPECT_EQ(link_->sent_chats, std::vector<std::string>{"are you there?"});
  EXPECT_EQ(h_.engine().Find("chat_pending"), nullptr);
}

TEST_F(OfflineTest, ADeletionThatCouldNotBeSentSaysSoAndStaysSignedIn) {
  library_->deletion_not_sent = true;  // what the link raises when it stays down
  h_.RunFrames(2);
  EXPECT_TRUE(CanvasEnabled("Canvas_Toast"));
  EXPECT_NE(h_.TextOf("Toast_text").find("Not deleted"), std::string::npos);
  EXPECT_EQ(h_.engine().active_scene(), "Main");
}

}  // namespace
}  // namespace pd::testing
