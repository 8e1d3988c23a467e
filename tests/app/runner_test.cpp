// The headless runner over a small scene: each command's pass and failure, the
// messages that name the line, and the exit statuses.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "app/headless_runner.h"
#include "app/render/scene_query.h"
#include "platform/component.h"
#include "platform/engine.h"
#include "support/harness.h"

namespace pd::app::testing {

namespace {

// Small text scripts run against a real engine on a virtual clock, and the tests judge the
// returned status, the captured output and the engine's own state. The component gives the scene's
// controls something to call: a "count" binding ends up as Label's text, which later script lines
// read back. The fixture joins engine, clock, output stream and runner, and a test builds a fresh
// one before it runs a script. Waiting costs no real time, as frames and skips move the virtual
// clock.
class RunnerTestCounter final : public platform::Component {
 public:
  std::string_view type_name() const override { return "RunnerTestCounter"; }
  void Awake() override {
    // The number lives in the component and the label merely displays it, so a call still counts
    // when Find returns null.
    Bind("count", [this] {
      ++count_;
      if (platform::Element* label = engine().Find("Label"))
        label->text->text = "clicked " + std::to_string(count_);
    });
    Bind("quit", [this] { engine().Quit(); });
  }

 private:
  int count_ = 0;
};
PD_REGISTER_COMPONENT(RunnerTestCounter, "RunnerTestCounter");

// An engine on a virtual clock over the front end's own test scene, with the
// counter component that the scene's buttons call.
class RunnerFixture {
 public:
  RunnerFixture();
  platform::Engine& engine() { return *engine_; }
  platform::VirtualTimeSource& time() { return *time_; }
  // Parses and runs `script`; its output is in out().
  RunStatus Run(const std::string& script);
  std::string out() const { return out_.str(); }
  // The hook reads this field when it is called, so a value set after construction is seen.
  int posts = 0;

 private:
  // Not owned: the clock belongs to the services that were moved into the engine, so this pointer
  // is good only as long as engine_ lives.
  platform::VirtualTimeSource* time_ = nullptr;
  std::unique_ptr<platform::Engine> engine_;
  std::ostringstream out_;
  // Declared last so that it is destroyed first, while the engine, the clock and the stream it was
  // given still exist.
  std::unique_ptr<HeadlessRunner> runner_;
};

}  // namespace

RunnerFixture::RunnerFixture() {
  platform::EngineServices s;
  s.settings.assets_dir = PRIZEDRAW_APP_TEST_ASSETS;
  auto t =
      std::make_unique<platform::VirtualTimeSource>(pd::testing::MakeUtc(2026, 12, 22, 11, 0, 0));
  // The raw pointer has to be taken before the move below, which leaves t empty.
  time_ = t.get();
  s.time = std::move(t);
  engine_ = std::make_unique<platform::Engine>(std::move(s));
  // ASSERT macros cannot be used in a constructor, as they return from the function; this records
  // the failure and carries on.
  if (!engine_->LoadSceneNow("RunnerTest")) ADD_FAILURE() << "test scene not loaded";
  RunnerHooks hooks;
  // The lambda captures this, so the fixture must stay where it was built; moving it would leave
  // the hook pointing at the old object.
  hooks.posts = [this] { return posts; };
  runner_ = std::make_unique<HeadlessRunner>(*engine_, time_, out_, hooks);
}

// The whole script is parsed before its first command runs, which is how a bad second line can
// stop a good first one. Output from repeated calls gathers in the same stream.
RunStatus RunnerFixture::Run(const std::string& script) {
  return runner_->Run(ParseScript(script));
}

namespace {

struct Case {
  const char* name;
  const char* script;
  RunStatus status;
  const char* output;  // a piece the output must hold ("" for none)
};

TEST(HeadlessRunner, CommandsPassAndFailAsTheSceneSays) {
  const Case cases[] = {
      {"exact text", "expect Label text Hello", RunStatus::kPassed, ""},
      {"wrong text names line and both texts", "# c\nexpect Label text Bye", RunStatus::kFailed,
       "line 2: expected 'Label' text \"Bye\", found \"Hello\""},
      {"contains", "expect Label text contains ell", RunStatus::kPassed, ""},
      {"contains fails", "expect Label text contains xyz", RunStatus::kFailed, "containing"},
      {"button label is the button's text", "expect Button_ok text OK", RunStatus::kPassed, ""},
      {"under a disabled canvas is hidden", "expect PopupText hidden", RunStatus::kPassed, ""},
      {"shown fails under a disabled canvas", "expect PopupText shown", RunStatus::kFailed,
       "under a disabled canvas"},
      {"inactive element is hidden", "expect Gone hidden", RunStatus::kPassed, ""},
      {"absent element is hidden", "expect NoSuchThing hidden", RunStatus::kPassed, ""},
      {"click calls the binding", "click Button_ok\nclick Button_ok\nexpect Label text clicked 2",
       RunStatus::kPassed, ""},
      {"click flips a toggle", "click Remember\ndump", RunStatus::kPassed, "Remember toggle(on)"},
      {"click on a hidden element fails", "click PopupButton", RunStatus::kFailed,
       "line 1: expected a shown element 'PopupButton'"},
      {"click on a non-interactable button fails", "click Button_off", RunStatus::kFailed,
       "not interactable"},
      {"slide moves the value and runs the binding",
       "slide Volume 2\ndump\nexpect Label text clicked 1", RunStatus::kPassed,
       "Volume slider(1.00)"},
      {"slide on a non-slider fails", "slide Label 0.5", RunStatus::kFailed, "not a slider"},
      {"type sets the field", "type Field  a b \nexpect Field text a b", RunStatus::kPassed, ""},
      {"type quoted keeps spaces", "type Field \" x \"\nexpect Field text \" x \"",
       RunStatus::kPassed, ""},
      {"type into a non-field fails", "type Label x", RunStatus::kFailed, "not an input field"},
      {"a password never reaches the output", "expect Secret text guess", RunStatus::kFailed,
       "found \"*******\""},
      {"nor does a text expected of a password field", "expect Secret text guess",
       RunStatus::kFailed, "expected 'Secret' text \"*****\""},
      {"a text typed into a missing field is not echoed", "type Missing hunter2",
       RunStatus::kFailed, "in: type Missing *******"},
      {"scene", "expect scene RunnerTest", RunStatus::kPassed, ""},
      {"wrong scene", "expect scene Main", RunStatus::kFailed, "the scene is 'RunnerTest'"},
      {"posts", "expect posts 0", RunStatus::kPassed, ""},
      {"two elements apart", "expect Label clear of Field", RunStatus::kPassed, ""},
      {"a button over its label", "expect Button_ok clear of Button_ok_label", RunStatus::kFailed,
       "expected 'Button_ok' clear of 'Button_ok_label'; (20, 300)-(520, 360) overlaps"},
      {"an element not drawn", "expect Label clear of Gone", RunStatus::kFailed, "'Gone' is not"},
      {"posts counted", "expect posts 1", RunStatus::kFailed, "counted 0"},
      {"wait-until times out with what it saw", "wait-until Label shows Bye timeout 0.05",
       RunStatus::kFailed, "showed \"Hello\""},
      {"wait-until holds at once", "wait-until Label shows Hell", RunStatus::kPassed, ""},
      {"wait-until hidden", "wait-until PopupText hidden timeout 0.05", RunStatus::kPassed, ""},
      {"wait-until text is the whole text", "wait-until Label text Hell timeout 0.05",
       RunStatus::kFailed, "to show exactly \"Hell\""},
      {"wait-until text holds", "wait-until Label text Hello", RunStatus::kPassed, ""},
      {"wait-until an emptied field", "type Field \"\"\nwait-until Field text \"\" timeout 0.05",
       RunStatus::kPassed, ""},
      {"syntax error is a script error and nothing runs", "click Button_ok\nwait 3 parsecs",
       RunStatus::kScriptError, "line 2:"},
      {"quit with commands left fails", "click Button_quit\nexpect Label text Hello",
       RunStatus::kFailed, "1 more command(s) not run"},
      {"quit as the last step passes", "click Button_quit", RunStatus::kPassed, ""},
      {"an advert command with no advert playing fails and says so", "advert finish",
       RunStatus::kFailed, "line 1: no audio advert is playing"},
      {"a video command with no video showing", "video close", RunStatus::kFailed,
       "no rewarded video is showing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps clicks, typed text and the quit state from leaking into the
    // next; "clicked 2" holds only because the count starts at 0.
    RunnerFixture f;
    EXPECT_EQ(f.Run(c.script), c.status) << f.out();
    EXPECT_NE(f.out().find(c.output), std::string::npos) << f.out();
  }
}

TEST(HeadlessRunner, WaitsMoveTheVirtualClockByFrames) {
  RunnerFixture f;
  double start = f.time().monotonic_seconds();
  // Loading the scene and building the runner run no frame, so the total below is the script's
  // alone.
  ASSERT_EQ(f.engine().iteration(), 0u);
  ASSERT_EQ(f.Run("wait 6 frames\nwait 0.5 s"), RunStatus::kPassed);
  // The first frame, then 6 frames and 30 frames.
  EXPECT_EQ(f.engine().iteration(), 37u);
  // Each of the 37 iterations is worth a sixtieth of a second, the first included: about 0.617 s
  // in all. The tolerance absorbs rounding from repeated addition.
  EXPECT_NEAR(f.time().monotonic_seconds() - start, 37.0 / 60.0, 1e-6);
}

TEST(HeadlessRunner, SkipMovesTheVirtualClockInOneIteration) {
  RunnerFixture f;
  double start = f.time().monotonic_seconds();
  ASSERT_EQ(f.Run("skip 86400 s"), RunStatus::kPassed);
  // The first frame, then the one iteration that sees the jump.
  EXPECT_EQ(f.engine().iteration(), 2u);
  // Two iterations add just one sixtieth beyond the jump. Waiting out the same day frame by frame
  // would take 86400 x 60 = 5,184,000 iterations.
  EXPECT_NEAR(f.time().monotonic_seconds() - start, 86400.0 + 1.0 / 60.0, 1e-6);
}

TEST(HeadlessRunner, KeyReturnReachesTheNextIterationOnly) {
  // A spy that records whether Return was down in each Update.
  struct Spy final : platform::Component {
    std::string_view type_name() const override { return "ReturnSpy"; }
    // Sampled once per Update, so the vector's index is the frame's number and a key held one
    // frame too long would show as a second true.
    void Update() override { seen.push_back(engine().input().GetKeyDown(platform::Key::kReturn)); }
    std::vector<bool> seen;
  };
  RunnerFixture f;
  // The spy joins before the script starts, so it also records the runner's first frame; added
  // later, it would have fewer than four entries.
  auto* spy = f.engine().AddComponent<Spy>(*f.engine().CreateElement("spy"));
  ASSERT_EQ(f.Run("wait 1 frames\nkey return\nwait 1 frames"), RunStatus::kPassed);
  // The first frame, "wait 1 frames", the key's frame, "wait 1 frames".
  EXPECT_EQ(spy->seen, (std::vector<bool>{false, false, true, false}));
}

TEST(HeadlessRunner, DumpShowsOnlyWhatIsVisibleAndMasksPasswords) {
  RunnerFixture f;
  ASSERT_EQ(f.Run("dump"), RunStatus::kPassed);
  std::string dump = f.out();
  EXPECT_NE(dump.find("Label \"Hello\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("Secret input \"*******\""), std::string::npos) << dump;
  // The masked line above does not rule out a clear copy elsewhere in the dump, so the password
  // itself is searched for as well.
  EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("PopupText"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("never shown"), std::string::npos) << dump;
}

TEST(HeadlessRunner, DebugLogMasksWhatIsTypedIntoAPasswordField) {
  std::ostringstream log;
  // spdlog's default logger is shared by the whole process, so it and its level are saved here and
  // put back after the run.
  auto previous = spdlog::default_logger();
  auto previous_level = spdlog::get_level();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  // This has to follow the swap: a logger built by hand starts at info level and would drop the
  // debug lines that the test reads.
  spdlog::set_level(spdlog::level::debug);
  RunnerFixture f;
  RunStatus status =
      f.Run("type Field ann@x.uk\ntype Secret pa55word\nexpect Secret text pa55word");
  // Restored before log goes out of scope, since the capturing sink holds a reference to it. The
  // fixture is destroyed later still, so anything logged then goes to the usual logger.
  spdlog::set_default_logger(previous);
  spdlog::set_level(previous_level);
  EXPECT_EQ(status, RunStatus::kPassed) << f.out();
  // The plain field's text appears in clear, which proves that the capture works; without it the
  // absence check at the end could pass on an empty log.
  EXPECT_NE(log.str().find("type Field ann@x.uk"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("type Secret ********"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("expect Secret text ********"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("pa55word"), std::string::npos) << log.str();
}

TEST(HeadlessRunner, ScreenshotWritesAPng) {
  RunnerFixture f;
  auto dir = pd::testing::MakeTempDir("prizedraw-shot");
  auto file = dir / "shot.png";
  ASSERT_EQ(f.Run("screenshot " + file.string()), RunStatus::kPassed) << f.out();
  std::ifstream in(file, std::ios::binary);
  // Zeroed so that a short or failed read compares unequal instead of examining indeterminate
  // bytes.
  char magic[8] = {};
  in.read(magic, 8);
  // A PNG file's signature has one non-text byte before the letters, hence the offset of 1.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  // A bare header would pass the check above; the size shows that image data follows it.
  EXPECT_GT(std::filesystem::file_size(file), 2000u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::app::testing
