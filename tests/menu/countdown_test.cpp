// The season countdown: season end, its text, the tick of the fixed-step poll
// and the recomputation on focus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "menu/menu_fixture.h"
#include "menu/season_countdown.h"
#include "session/number_format.h"

namespace pd::testing {

using session::Data;

namespace {

using namespace std::chrono;
using menu::FormatCountdown;
using menu::SeasonEnd;
using menu::Ticks;

TEST(SeasonEnd, ExactlyTheNextNoon) {
  struct Case {
    const char* what;
    platform::UtcTime now;
    platform::UtcTime end;
  } const cases[] = {
      {"half a minute before noon", MakeUtc(2026, 12, 22, 11, 59, 30),
       MakeUtc(2026, 12, 22, 12, 0, 0)},
      {"at noon: the next day's", MakeUtc(2026, 12, 22, 12, 0, 0), MakeUtc(2026, 12, 23, 12, 0, 0)},
      {"whole hour before noon", MakeUtc(2026, 12, 22, 11, 0, 0), MakeUtc(2026, 12, 22, 12, 0, 0)},
      {"midnight", MakeUtc(2026, 12, 22, 0, 0, 0), MakeUtc(2026, 12, 22, 12, 0, 0)},
      {"no seconds carried", MakeUtc(2026, 12, 22, 9, 15, 42.25), MakeUtc(2026, 12, 22, 12, 0, 0)},
      {"afternoon", MakeUtc(2026, 12, 22, 18, 30, 5), MakeUtc(2026, 12, 23, 12, 0, 0)},
      {"last day of a month", MakeUtc(2026, 4, 30, 13, 0, 0), MakeUtc(2026, 5, 1, 12, 0, 0)},
      {"31 December", MakeUtc(2026, 12, 31, 12, 30, 15.5), MakeUtc(2027, 1, 1, 12, 0, 0)},
      {"leap day follows", MakeUtc(2028, 2, 28, 23, 59, 59), MakeUtc(2028, 2, 29, 12, 0, 0)},
      {"a microsecond before noon", MakeUtc(2026, 12, 22, 11, 59, 59.999999),
       MakeUtc(2026, 12, 22, 12, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SeasonEnd(c.now), c.end);
  }
}

TEST(FormatCountdown, MagnitudeTruncatedSecondsNoSign) {
  struct Case {
    Ticks span;
    const char* text;
  } const cases[] = {
      {Ticks(0), "0:00:00:00"},
      {duration_cast<Ticks>(hours(1) + minutes(44) + seconds(59)), "0:01:44:59"},
      {duration_cast<Ticks>(seconds(59) + milliseconds(999)), "0:00:00:59"},
      {duration_cast<Ticks>(hours(24)), "1:00:00:00"},
      {duration_cast<Ticks>(hours(24 * 12) + seconds(1)), "12:00:00:01"},
      {duration_cast<Ticks>(-seconds(75)), "0:00:01:15"},
      {Ticks(-1), "0:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatCountdown(c.span), c.text);
  }
}

class CountdownTest : public MenuTest {
 protected:
  // Brings the menu up over the (scripted) game-server link at `start` and
  // raises the player-data flag, as the PLAYER_DATA handler does.
  void LoadAt(platform::UtcTime start) {
    h_.time().SetUtc(start);
    link_->connect_result = true;
    LoadMain();
    // The data arrive at `start` itself: the frames of the scene's start-up
    // moved the clock on a little.
    h_.time().SetUtc(start);
    library_->initial_data = true;
    h_.engine().RunFixedStep();
  }
  std::string Shown() { return h_.TextOf("season_ends1"); }
};

TEST_F(CountdownTest, ShowsTheTimeLeftToNoonExactly) {
  struct Case {
    platform::UtcTime start;
    const char* shown;
  } const cases[] = {
      {MakeUtc(2026, 12, 22, 11, 59, 30), "0:00:00:30"},
      {MakeUtc(2026, 12, 22, 12, 0, 0), "1:00:00:00"},
      {MakeUtc(2026, 12, 22, 9, 15, 42), "0:02:44:18"},
      {MakeUtc(2026, 12, 22, 9, 15, 42.75), "0:02:44:17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    LoadAt(c.start);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(h_.TextOf("season_ends2"), c.shown);
    EXPECT_TRUE(library_->countdown_prize_timer);
  }
}

TEST_F(CountdownTest, FirstTickInTheSameStepAtAnyGameTime) {
  LoadAt(MakeUtc(2026, 12, 22, 10, 0, 0));
  // Game times whose float copy lies above or below the engine's double time.
  for (int i = 0; i < 40; ++i) {
    h_.RunFrame(1.0 / 60.0);
    SCOPED_TRACE(h_.engine().clock().time());
    library_->initial_data = true;
    h_.engine().RunFixedStep();
    // A little under two hours are left.
    EXPECT_EQ(Shown(), "0:01:59:59");
  }
}

TEST_F(CountdownTest, PrizePoolIsGrouped) {
  Data::Instance().prize_money = 1250;
  LoadAt(MakeUtc(2026, 12, 22, 10, 0, 0));
  // In pounds, as the results show the prizes.
  std::string expected = "\u00A31" + session::CurrentNumberLocale().thousands_sep + "250";
  EXPECT_EQ(h_.TextOf("prize_money1"), expected);
  EXPECT_EQ(h_.TextOf("prize_money2"), expected);
}

TEST_F(CountdownTest, TicksOncePerSecondOfGameTime) {
  LoadAt(MakeUtc(2026, 12, 22, 10, 0, 0));
  EXPECT_EQ(Shown(), "0:02:00:00");
  h_.RunFor(0.5, 1.0 / 50.0);  // halfway between ticks, away from the boundaries
  EXPECT_EQ(Shown(), "0:02:00:00");
  h_.RunFor(1.0, 1.0 / 50.0);
  EXPECT_EQ(Shown(), "0:01:59:59");
  h_.RunFor(3.0, 1.0 / 50.0);
  EXPECT_EQ(Shown(), "0:01:59:56");
}

TEST_F(CountdownTest, AStallShowsTheTimeLeftAtTheNextTick) {
  LoadAt(MakeUtc(2026, 12, 22, 10, 0, 0));
  ASSERT_EQ(Shown(), "0:02:00:00");
  // The loop stood still for five seconds: the clock moved on, no step ran.
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 5.5));
  menu_->countdown_prize_time_elapsed -= 5.5f;
  h_.engine().RunFixedStep();
  const platform::UtcTime noon = MakeUtc(2026, 12, 22, 12, 0, 0);
  EXPECT_EQ(Shown(), FormatCountdown(duration_cast<Ticks>(noon - h_.engine().clock().utc_now())));
  EXPECT_EQ(Shown().rfind("0:01:59:5", 0), 0u) << Shown();
}

TEST_F(CountdownTest, ReachingZeroCountsDownToTheNextSeason) {
  LoadAt(MakeUtc(2026, 12, 22, 11, 59, 0));  // season end 12:00:00
  ASSERT_EQ(Shown(), "0:00:01:00");
  h_.RunFor(0.5, 1.0 / 50.0);
  h_.RunFor(58.0, 1.0 / 50.0);
  EXPECT_EQ(Shown(), "0:00:00:02");
  h_.RunFor(1.0, 1.0 / 50.0);
  EXPECT_EQ(Shown(), "0:00:00:01");
  h_.RunFor(1.0, 1.0 / 50.0);
  std::string rolled = Shown();
  EXPECT_TRUE(rolled == "1:00:00:00" || rolled.rfind("0:23:59:", 0) == 0) << rolled;
  h_.RunFor(1.0, 1.0 / 50.0);
  // Nothing counting up: the next season end (tomorrow noon) takes over.
  EXPECT_EQ(Shown().rfind("0:23:59:", 0), 0u) << Shown();
}

TEST_F(CountdownTest, TheDrawsTimeIsShownInUtcAndInThePlayersZone) {
  struct Case {
    const char* zone;
    int offset_seconds;
    platform::UtcTime start;
    const char* line;
  } const cases[] = {
      {"UTC", 0, MakeUtc(2026, 12, 22, 9, 15, 30), "Draw at 12:00 UTC \u00B7 12:00 your time"},
      {"India, half an hour off the hour", 5 * 3600 + 1800, MakeUtc(2026, 12, 22, 9, 15, 30),
       "Draw at 12:00 UTC \u00B7 17:30 your time"},
      {"Newfoundland, behind UTC", -(3 * 3600 + 1800), MakeUtc(2026, 12, 22, 9, 15, 30),
       "Draw at 12:00 UTC \u00B7 08:30 your time"},
      // 23:45 on the Chatham Islands: the draw is after the player's midnight.
      {"Chatham, the next day there", 13 * 3600 + 2700, MakeUtc(2026, 12, 22, 10, 0, 0),
       "Draw at 12:00 UTC \u00B7 01:45 tomorrow your time"},
      // 02:15 there, past the draw: the next one is at the coming night's 01:45.
      {"Chatham, after the draw", 13 * 3600 + 2700, MakeUtc(2026, 12, 22, 12, 30, 0),
       "Draw at 12:00 UTC \u00B7 01:45 tomorrow your time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    h_.time().SetLocalOffset(c.offset_seconds);
    LoadAt(c.start);
    EXPECT_EQ(h_.TextOf("draw_time_local"), c.line);
  }
}

TEST_F(CountdownTest, FocusGainRecomputesFromTheClock) {
  LoadAt(MakeUtc(2026, 12, 22, 10, 0, 0));
  ASSERT_EQ(Shown(), "0:02:00:00");
  // Two hours in the background without a single frame.
  h_.engine().SetFocus(false);
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 12, 30, 0));
  h_.engine().SetFocus(true);
  EXPECT_EQ(Shown(), "0:23:30:00");
}

TEST_F(CountdownTest, ARecomputationAgreesWithTheTicks) {
  // The end is noon exactly, whenever it was computed: recomputing it (a focus
  // gain) shows what the ticks show.
  LoadAt(MakeUtc(2026, 12, 22, 9, 15, 42.5));
  h_.RunFor(20.25, 1.0 / 50.0);
  const std::string ticked = Shown();
  h_.engine().SetFocus(false);
  h_.engine().SetFocus(true);
  EXPECT_EQ(Shown(), ticked);
}

TEST_F(CountdownTest, FocusIsIgnoredUntilTheDataLoaded) {
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
  link_->connect_result = true;
  LoadMain();
  std::string before = Shown();
  h_.engine().SetFocus(false);
  h_.engine().SetFocus(true);
  EXPECT_EQ(Shown(), before);
  EXPECT_FALSE(library_->countdown_prize_timer);
}

TEST_F(CountdownTest, NewControllerWithTheFlagStillSetShowsTheNextSeason) {
  // The flag survives in Library from an earlier visit of the main scene.
  library_->countdown_prize_timer = true;
  h_.time().SetUtc(MakeUtc(2026, 12, 22, 10, 0, 0));
  h_.RunFor(30.0, 1.0 / 50.0);  // game time runs before the scene loads
  link_->connect_result = true;
  LoadMain();
  // The first step knows no season end yet and takes it from the clock (a
  // little after 10:00:30 now, noon ahead), instead of counting from zero.
  EXPECT_EQ(Shown(), "0:01:59:29");
  h_.RunFor(2.5, 1.0 / 50.0);
  EXPECT_EQ(Shown().rfind("0:01:59:2", 0), 0u) << Shown();
  EXPECT_NE(Shown(), "0:01:59:29");
}

}  // namespace
}  // namespace pd::testing
