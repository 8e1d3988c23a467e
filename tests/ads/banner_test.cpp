// The banner: placed at start-up except for two players, replaced on the minutes
// part of the time since its period began, and loaded by its EntryPoint.
#include <gtest/gtest.h>

#include "ads/ads_fixture.h"
#include "session/data.h"

namespace pd::testing {
namespace {

class BannerTest : public AdsTest {
 protected:
  // The banners in the slot, spacer excluded.
  int Banners() {
    int n = 0;
    for (auto& child : h_.engine().Find("PersonaParent")->children()) {
      if (!child->destroyed() && child->name() == "PersonaBanner") ++n;
    }
    return n;
  }
  bool HasSpacer() {
    return h_.engine().Find("PersonaParent")->FindDescendant("blankspacer") != nullptr;
  }
  // Moves the clocks on by `minutes` without a fixed step (as while suspended),
  // then runs one.
  void After(int minutes) {
    h_.time().Advance(minutes * 60.0);
    h_.engine().RunFixedStep();
    h_.RunFrame();  // removals and the new banner's first frame
  }
};

TEST_F(BannerTest, StartUpPlacesOneBannerThatLoadsItsAdvert) {
  LoadMain();
  h_.RunFrame();
  EXPECT_EQ(Banners(), 1);
  EXPECT_TRUE(HasSpacer());
  platform::Element* banner = h_.engine().Find("PersonaBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->local_scale, (platform::Vec3{1.5f, 1.5f, 1}));
  EXPECT_EQ(banner->local_position, (platform::Vec3{0, 0, 0}));
  const std::string unit = h_.engine().settings().banner_ad_unit_id;
  EXPECT_EQ(ads_.banner->calls(),
            (std::vector<std::string>{"Initialise", "CreateBannerView(PersonaBanner," + unit + ")",
                                      "LoadAdvert(PersonaBanner)"}));
}

TEST_F(BannerTest, TwoPlayersGetNoBannerAtStartUpButTheFirstRefreshPlacesOne) {
  for (const char* id : {"56989", "374"}) {
    SCOPED_TRACE(std::string("player ") + id);
    library_->strings["id"] = id;
    LoadMain();
    h_.RunFrame();
    EXPECT_EQ(Banners(), 0);
    After(29);
    EXPECT_EQ(Banners(), 0);
    After(1);
    EXPECT_EQ(Banners(), 1) << "the refresh does not check the ids";
    EXPECT_TRUE(HasSpacer());
  }
}

TEST_F(BannerTest, TheRefreshReadsTheMinutesPartOfTheElapsedTime) {
  struct Case {
    const char* name;
    int minutes;
    bool replaced;
  } cases[] = {
      {"29 minutes", 29, false},
      {"30 minutes", 30, true},
      {"75 minutes: the minutes part is 15", 75, false},
      {"90 minutes: 30 again", 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMain();
    h_.RunFrame();
    ASSERT_EQ(Banners(), 1);
    platform::Element* first = h_.engine().Find("PersonaBanner");
    platform::UtcTime period_start = menu_->persona_timer;
    After(c.minutes);
    EXPECT_EQ(Banners(), 1) << "one banner at a time";
    EXPECT_EQ(h_.engine().Find("PersonaBanner") != first, c.replaced);
    EXPECT_EQ(menu_->persona_timer != period_start, c.replaced);
    EXPECT_TRUE(HasSpacer());
  }
}

TEST_F(BannerTest, AConnectionAtStartUpRestartsThePeriod) {
  link_->connect_result = true;
  LoadMain(false);
  h_.time().Advance(20 * 60.0);  // between creation and start-up
  h_.RunFrame(1.0 / 50.0);
  After(15);  // 35 minutes after creation, 15 after the connection
  platform::Element* banner = h_.engine().Find("PersonaBanner");
  After(14);
  EXPECT_EQ(h_.engine().Find("PersonaBanner"), banner);
  After(1);
  EXPECT_NE(h_.engine().Find("PersonaBanner"), banner);
}

TEST_F(BannerTest, AFailingSdkLeavesTheSlotEmptyAndTheMenuRunning) {
  ads_.banner->FailCalls("CreateBannerView");
  LoadMain();
  h_.RunFrames(3);
  EXPECT_EQ(Banners(), 1) << "the banner's element is there, without an advert";
  EXPECT_EQ(ads_.banner->Count("LoadAdvert"), 0u);
}

}  // namespace
}  // namespace pd::testing
