// Signing in through the real web client (libcurl, certificate checked against
// the test CA) against the loopback HTTPS test server, ending in the "Main" scene.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "session/data.h"
#include "session/library.h"
#include "signin/title_fixture.h"
#include "support/https_server.h"
#include "support/wait.h"

namespace pd::testing {

using session::Data;
using session::Library;

namespace {

// The first answer fails in one of the ways the client restarts from (an empty
// error reply, a body cut after the status line, no answer within the stall
// bound); the second is the real sign-in reply.
TEST(SignInOverHttps, SignsInAfterAFailedExchangeAndLoadsMain) {
  struct Case {
    const char* name;
    HttpsReply first;
    double stall_s;
  };
  HttpsReply truncated{200, SignInReply().Body()};
  truncated.cut_after = 10;
  const Case cases[] = {
      {"empty error reply", HttpsReply{500, ""}, 60},
      {"truncated body", truncated, 60},
      {"no answer within the stall bound", HttpsReply{200, "late"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // Holds the first answer until the case is done when it is to come too late.
    auto gate = std::make_shared<Gate>();
    if (c.stall_s >= 60) gate->Open();
    std::atomic<int> calls{0};
    server.OnPost("/rodorEZ_login_nowgg.php", [&calls, &c, gate](const ReceivedPost&) {
      if (calls.fetch_add(1) > 0)
        return HttpsReply{200, SignInReply().Set("session:", "tls-session").Body()};
      gate->Wait();
      return c.first;
    });

    Data::ResetForTest();
    auto assets = MakeTitleAssets();
    auto data_dir = MakeTempDir("prizedraw-signin-https");
    {
      platform::EngineServices s;
      s.settings.web_base_url = server.base_url();
      s.settings.assets_dir = assets;
      s.settings.data_dir = data_dir;
      s.time = std::make_unique<platform::SystemTimeSource>();
      platform::CurlTransportOptions web{server.ca_file().string()};
      web.stall_s = c.stall_s;
      s.web = platform::MakeCurlTransport(web);
      s.prefs = std::make_unique<platform::Preferences>(data_dir / "prefs.json");
      s.secure = std::make_unique<platform::SecureStore>(data_dir);
      platform::Engine engine(std::move(s));
      ASSERT_TRUE(engine.LoadSceneNow("Titlescreen"));
      engine.RunIteration();

      engine.Find("LoginField_email")->input->text = " ann@x.uk ";
      engine.Find("LoginField_password")->input->text = "pw 1";
      engine.Find("eulaconfirm")->toggle->on = true;
      ASSERT_TRUE(engine.Click(engine.Find("LoginButton")));

      WaitUntil(
          [&] {
            engine.RunIteration();
            return engine.active_scene() == "Main";
          },
          kPatience, std::chrono::milliseconds(1));
      gate->Open();
      EXPECT_EQ(engine.active_scene(), "Main");
      ASSERT_NE(Library::libraryInstance, nullptr);
      EXPECT_EQ(Library::libraryInstance->session, "tls-session");
      EXPECT_EQ(Library::libraryInstance->strings["email"], "ann@x.uk");
      EXPECT_EQ(Library::libraryInstance->FailSafe, 1);
      EXPECT_EQ(Data::Instance().ref_id, "R77");
    }

    auto posts = server.received();
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& p : posts) {
      EXPECT_EQ(p.path, "/rodorEZ_login_nowgg.php");
      EXPECT_EQ(p.content_type.rfind("application/x-www-form-urlencoded", 0), 0u) << p.content_type;
      EXPECT_EQ(p.form, (wire::Form{{"email", "ann@x.uk"},
                                    {"password", "pw 1"},
                                    {"version", platform::Settings{}.app_version},
                                    {"platform", "Android"}}));
    }
    std::error_code ec;
    std::filesystem::remove_all(assets, ec);
    std::filesystem::remove_all(data_dir, ec);
  }
}

}  // namespace
}  // namespace pd::testing
