// The engine's scene graph, lifecycle order, scene loads and tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/arrivals.h"
#include "platform/engine.h"
#include "platform/scene_loader.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd::platform {
namespace {

using testing::Harness;
using testing::HarnessOptions;
using testing::LogCapture;

// Records every callback, in order, into a shared log.
std::vector<std::string>* g_log = nullptr;

// Each callback passes through Note, so one log shows the order across several elements. Nothing
// is recorded while g_log is null; a test points g_log at a vector of its own just before the part
// it wants to see.
class Spy : public Component {
 public:
  std::string_view type_name() const override { return "Spy"; }
  void Awake() override { Note("Awake"); }
  void OnEnable() override { Note("OnEnable"); }
  void Start() override { Note("Start"); }
  void FixedUpdate() override { Note("FixedUpdate"); }
  void Update() override { Note("Update"); }
  void OnApplicationFocus(bool has_focus) override {
    Note(has_focus ? "Focus(true)" : "Focus(false)");
  }
  void OnApplicationPause(bool paused) override { Note(paused ? "Pause(true)" : "Pause(false)"); }
  void OnDestroy() override { Note("OnDestroy"); }
  // The line is the "tag" field, or the element's name where no tag is set, then a dot and the
  // callback: "A.Awake". A tag helps where the element's own name would say little, as in the
  // prefab test.
  void Note(const std::string& what) {
    if (g_log) g_log->push_back(FieldString("tag", element().name()) + "." + what);
  }
};
// The string is the name that scene and prefab JSON give as a component's "type". Components that
// tests add through AddComponent alone, such as StepCounter, do without it.
PD_REGISTER_COMPONENT(Spy, "Spy");

// Requests a scene load from its first fixed step, then records later steps.
class SceneSwitcher : public Component {
 public:
  std::string_view type_name() const override { return "SceneSwitcher"; }
  // The request is made once, from inside a fixed step. "requested" is logged after LoadScene has
  // returned, so its place in the log shows that the call itself tears nothing down.
  void FixedUpdate() override {
    if (!asked) {
      asked = true;
      engine().LoadScene(FieldString("next"));
      if (g_log) g_log->push_back("requested");
    }
  }
  // Without this flag each further fixed step before the switch would request the load again.
  bool asked = false;
};
PD_REGISTER_COMPONENT(SceneSwitcher, "SceneSwitcher");

// A single surviving instance, as the shared state component uses it.
class Singleton : public Component {
 public:
  // Static, so it outlives any one scene and is visible to the copy that a second load creates.
  static inline Singleton* instance = nullptr;
  std::string_view type_name() const override { return "Singleton"; }
  // The first instance to wake takes the slot. A later one finds it taken, destroys its own
  // element and returns before the assignment, so the pointer and the state behind it stay with
  // the first.
  void Awake() override {
    engine().DontDestroyOnLoad(&element());
    if (instance && instance != this) {
      engine().Destroy(&element());
      return;
    }
    instance = this;
  }
  // A rejected copy is destroyed too and also comes through here. The comparison keeps it from
  // clearing the pointer to the survivor.
  void OnDestroy() override {
    if (instance == this) instance = nullptr;
  }
  int value = 0;
};
PD_REGISTER_COMPONENT(Singleton, "Singleton");

// Designated initialisers that skip members trip g++ 12's
// -Wmissing-field-initializers, hence a helper.
HarnessOptions WithAssets(const std::filesystem::path& dir) {
  HarnessOptions o;
  o.assets_dir = dir;
  return o;
}

// A temporary assets directory that lives as long as the object. Tests declare it before the
// Harness, so that on leaving the test the Harness goes first and the directory is still there
// until then.
class Assets {
 public:
  Assets() : dir_(testing::MakeTempDir("pd-assets")) {
    std::filesystem::create_directories(dir_ / "scenes");
    std::filesystem::create_directories(dir_ / "prefabs");
  }
  ~Assets() { std::filesystem::remove_all(dir_); }
  // Writes the text as given, without checking it, and replaces an earlier scene of the same name.
  // The stream is a temporary, so the file is flushed and closed when the statement ends and a
  // load right after it reads the whole text.
  void Scene(const std::string& name, const std::string& json) {
    std::ofstream(dir_ / "scenes" / (name + ".json")) << json;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Find goes by activity, not by visibility: a disabled canvas hides nothing from it, while an
// inactive element hides itself and everything below it. UnderOff is active itself and is skipped
// only because of its parent.
TEST(EngineFind, SkipsDeactivatedButFindsDisabledCanvas) {
  Assets a;
  a.Scene("S", R"({"elements":[
    {"name":"Root","children":[
      {"name":"Panel","canvas":{"enabled":false},"children":[{"name":"InPanel"}]},
      {"name":"Off","active":false,"children":[{"name":"UnderOff"}]},
      {"name":"Twin","active":false},{"name":"Twin","text":{"text":"second"}}]}]})");
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("S"));
  EXPECT_NE(h.engine().Find("Panel"), nullptr);
  EXPECT_NE(h.engine().Find("InPanel"), nullptr);
  EXPECT_EQ(h.engine().Find("Off"), nullptr);
  EXPECT_EQ(h.engine().Find("UnderOff"), nullptr);
  EXPECT_EQ(h.engine().Find("Nobody"), nullptr);
  // Two siblings share this name and the first is inactive. The search must go on past it to the
  // second, which is told apart by its text.
  ASSERT_NE(h.engine().Find("Twin"), nullptr);
  EXPECT_EQ(h.engine().Find("Twin")->text->text, "second");
  // Find would return nullptr for an inactive element, so the other lookup is needed to switch it
  // on. Activating the parent is enough to make UnderOff findable again.
  h.engine().FindIncludingInactive("Off")->SetActive(true);
  EXPECT_NE(h.engine().Find("UnderOff"), nullptr);
}

TEST(EngineElements, WorldPositionFollowsTheParentsPositionAndScale) {
  Harness h;
  Element* parent = h.engine().CreateElement("Parent");
  parent->local_position = {10, 20, 0};
  parent->local_scale = {2, 3, 1};
  Element* child = h.engine().CreateElement("Child", parent);
  child->local_position = {1, 1, 5};
  child->local_scale = {0.5f, 1, 1};
  // Position per axis is parent position + parent scale * local position: 10 + 2*1 = 12, 20 + 3*1
  // = 23, 0 + 1*5 = 5. The child's own scale plays no part in it. Scales multiply: 2*0.5 = 1 and
  // 3*1 = 3.
  EXPECT_EQ(child->world_position(), (Vec3{12, 23, 5}));
  EXPECT_EQ(child->world_scale(), (Vec3{1, 3, 1}));
  // The way back divides by the parent's scale: (14 - 10) / 2 = 2 and (26 - 20) / 3 = 2. The
  // numbers are chosen to come out exact, since the vectors are compared for equality.
  child->set_world_position({14, 26, 0});
  EXPECT_EQ(child->local_position, (Vec3{2, 2, 0}));
  // A zero scale has no inverse: the local position becomes 0 on that axis.
  parent->local_scale = {0, 1, 1};
  // On x the division would be by 0, so the 99 is dropped and the result is 0; y still follows the
  // rule, (21 - 20) / 1 = 1.
  child->set_world_position({99, 21, 0});
  EXPECT_EQ(child->local_position, (Vec3{0, 1, 0}));
}

// Records whether Return was down in each of its frames.
class KeyWatcher : public Component {
 public:
  std::string_view type_name() const override { return "KeyWatcher"; }
  // One entry per frame, pressed or not, so the index in the vector is the number of the frame.
  void Update() override { seen.push_back(engine().input().GetKeyDown(Key::kReturn)); }
  std::vector<bool> seen;
};

TEST(EngineInput, AKeyIsDownOnlyInTheFrameItWentDown) {
  Harness h;
  auto* w = h.engine().AddComponent<KeyWatcher>(*h.engine().CreateElement("W"));
  h.RunFrame();
  // Pressed between the first and second frame: the second sees it and the third no longer does,
  // although no release was ever sent.
  h.engine().input().PressKey(Key::kReturn);
  h.RunFrame();
  h.RunFrame();
  EXPECT_EQ(w->seen, (std::vector<bool>{false, true, false}));
}

TEST(EngineLifecycle, CreationEnableStartThenSteps) {
  Assets a;
  a.Scene("S", R"({"elements":[{"name":"A","components":[{"type":"Spy"}]},
                              {"name":"B","components":[{"type":"Spy"}]}]})");
  Harness h(WithAssets(a.dir()));
  std::vector<std::string> log;
  g_log = &log;
  ASSERT_TRUE(h.engine().LoadSceneNow("S"));
  // Each component is woken and enabled before the next one wakes. No Start appears yet; that
  // waits for the first frame.
  EXPECT_EQ(log, (std::vector<std::string>{"A.Awake", "A.OnEnable", "B.Awake", "B.OnEnable"}));
  log.clear();
  // With steps of 0.02 s, 0.021 s holds one step and leaves 0.001 s over. Both components start
  // before either takes its step.
  h.RunFrame(0.021);  // one fixed step is due
  EXPECT_EQ(log, (std::vector<std::string>{"A.Start", "B.Start", "A.FixedUpdate", "B.FixedUpdate",
                                           "A.Update", "B.Update"}));
  // Focus and pause changes reach every enabled component; a destroyed one gets
  // no more frames and its OnDestroy at the end of the iteration.
  log.clear();
  h.engine().SetFocus(false);
  h.engine().SetPaused(true);
  // Destroy only marks the element here. A gets no Update in the coming frame, and its OnDestroy
  // comes after B's Update.
  h.engine().Destroy(h.engine().Find("A"));
  h.RunFrame(0.001);  // no fixed step is due
  EXPECT_EQ(log, (std::vector<std::string>{"A.Focus(false)", "B.Focus(false)", "A.Pause(true)",
                                           "B.Pause(true)", "B.Update", "A.OnDestroy"}));
  // The log is declared after the Harness and so is destroyed before it. Clearing the pointer
  // keeps callbacks during the Harness's teardown from writing to a vector that is gone.
  g_log = nullptr;
}

// The loop calls components from lists it keeps between frames; every change of
// the hierarchy between two frames must show in the next one.
TEST(EngineLifecycle, TheNextFrameFollowsEveryChangeOfTheHierarchy) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> change;
    std::vector<std::string> next_frame;
  };
  const Case cases[] = {
      {"nothing changed", [](Harness&) {}, {"A.Update", "B.Update", "C.Update"}},
      {"a parent deactivated",
       [](Harness& h) { h.engine().Find("Panel")->SetActive(false); },
       {"C.Update"}},
      {"reactivated: enabled again, not started again",
       [](Harness& h) {
         Element* panel = h.engine().Find("Panel");
         panel->SetActive(false);
         panel->SetActive(true);
       },
       {"A.OnEnable", "B.OnEnable", "A.Update", "B.Update", "C.Update"}},
      {"reordered",
       [](Harness& h) { h.engine().Find("C")->SetSiblingIndex(0); },
       {"C.Update", "A.Update", "B.Update"}},
      {"moved under an inactive element",
       [](Harness& h) {
         Element* off = h.engine().CreateElement("Off");
         off->SetActive(false);
         h.engine().Find("C")->SetParent(off);
       },
       {"A.Update", "B.Update"}},
      {"a component added: it starts before its first frame",
       [](Harness& h) {
         auto* spy =
             h.engine().AddComponent<Spy>(*h.engine().CreateElement("D", h.engine().Find("Panel")));
         spy->Note("added");
       },
       {"D.Awake", "D.OnEnable", "D.added", "D.Start", "A.Update", "B.Update", "D.Update",
        "C.Update"}},
      {"destroyed",
       [](Harness& h) { h.engine().Destroy(h.engine().Find("B")); },
       {"A.Update", "C.Update", "B.OnDestroy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Element* panel = h.engine().CreateElement("Panel");
    h.engine().AddComponent<Spy>(*h.engine().CreateElement("A", panel));
    h.engine().AddComponent<Spy>(*h.engine().CreateElement("B", panel));
    h.engine().AddComponent<Spy>(*h.engine().CreateElement("C"));
    h.RunFrame(0.001);
    std::vector<std::string> log;
    g_log = &log;
    c.change(h);
    h.RunFrame(0.001);  // no fixed step is due
    g_log = nullptr;
    EXPECT_EQ(log, c.next_frame);
  }
}

// A component that, in its frame, makes a sibling with a component of its own.
class Spawner : public Component {
 public:
  std::string_view type_name() const override { return "Spawner"; }
  // The flag limits it to one spawn; without it every frame would add another Spy and the second
  // frame's log would hold more than one start.
  void Update() override {
    if (spawned) return;
    spawned = true;
    engine().AddComponent<Spy>(*engine().CreateElement("Spawned"));
  }
  bool spawned = false;
};

TEST(EngineLifecycle, AComponentMadeDuringAFrameStartsInTheNextAndAnAudioSourceIsSynced) {
  Harness h;
  h.engine().AddComponent<Spawner>(*h.engine().CreateElement("S"));
  std::vector<std::string> log;
  g_log = &log;
  h.RunFrame(0.001);
  // The new component wakes and is enabled inside the running frame, but gets neither Start nor
  // Update from it.
  EXPECT_EQ(log, (std::vector<std::string>{"Spawned.Awake", "Spawned.OnEnable"}));
  log.clear();
  h.RunFrame(0.001);
  EXPECT_EQ(log, (std::vector<std::string>{"Spawned.Start", "Spawned.Update"}));
  g_log = nullptr;
  // An element with an audio source made between frames plays in the next one.
  auto* out = dynamic_cast<SilentAudioOutput*>(&h.engine().audio());
  ASSERT_NE(out, nullptr);
  Element* voice = h.engine().CreateElement("Voice");
  // The audio part of an element is optional and must be created before it is used. Play is called
  // before any frame has seen this source; the frame that follows has to pass it on to the output.
  voice->audio.emplace().clip = "Sounds/Click";
  voice->audio->Play();
  h.RunFrame();
  EXPECT_EQ(out->plays, 1);
  EXPECT_EQ(out->last_clip, "Sounds/Click");
}

// Counts its fixed steps and frames.
class StepCounter : public Component {
 public:
  std::string_view type_name() const override { return "StepCounter"; }
  void FixedUpdate() override { ++fixed_steps; }
  void Update() override { ++frames; }
  int fixed_steps = 0;
  int frames = 0;
};

TEST(EngineLoop, FiftyFixedStepsASecondWhateverTheFrameRate) {
  struct Case {
    int fps;
    int frames;
    int fixed_steps;
  };
  const Case cases[] = {
      {30, 30, 50},   {45, 45, 50}, {60, 60, 50},
      {144, 144, 50}, {1, 1, 17},  // a one-second stall runs a third of a second's steps, not fifty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    Harness h;
    auto* counter = h.engine().AddComponent<StepCounter>(*h.engine().CreateElement("C"));
    h.RunFrames(c.frames, 1.0 / c.fps);
    EXPECT_EQ(counter->frames, c.frames);
    EXPECT_EQ(counter->fixed_steps, c.fixed_steps);
  }
}

TEST(EngineLoop, AHookThatThrowsAnythingDoesNotStopTheIteration) {
  Harness h;
  int later = 0;
  // An int is not a std::exception, so a handler for that type alone would let it through. The
  // second hook, added after this one, shows that the rest of the iteration still runs.
  h.engine().AddIterationHook([] { throw 42; });
  h.engine().AddIterationHook([&] { ++later; });
  EXPECT_NO_THROW(h.RunFrame());
  EXPECT_EQ(later, 1);
}

// Components that override some of the frame callbacks, or none.
class OnlyClicks : public Component {
 public:
  std::string_view type_name() const override { return "OnlyClicks"; }
};
class OnlySteps : public Component {
 public:
  std::string_view type_name() const override { return "OnlySteps"; }
  void FixedUpdate() override { ++steps; }
  int steps = 0;
};
// Overrides nothing itself; its base's frame is still its frame.
class CountingFrames : public StepCounter {
 public:
  std::string_view type_name() const override { return "CountingFrames"; }
};

static_assert(FrameCallbacksOf<OnlyClicks>() == 0);
static_assert(FrameCallbacksOf<OnlySteps>() == kCallsFixedUpdate);
static_assert(FrameCallbacksOf<StepCounter>() == kCallsEveryFrameCallback);
static_assert(FrameCallbacksOf<CountingFrames>() == kCallsEveryFrameCallback);

TEST(EngineLoop, TheFrameCallbacksAComponentOverridesAreTheOnesCalled) {
  Harness h;
  Engine& engine = h.engine();
  Element* e = engine.CreateElement("E");
  auto* clicks = engine.AddComponent<OnlyClicks>(*e);
  auto* steps = engine.AddComponent<OnlySteps>(*e);
  auto* inherited = engine.AddComponent<CountingFrames>(*e);
  // Made without its type in view: the engine cannot know, so it calls both.
  Component* unknown = engine.AddComponent(*e, std::make_unique<OnlyClicks>());
  struct Case {
    const char* what;
    const Component* c;
    unsigned calls;
  } const cases[] = {
      {"overrides neither", clicks, 0},
      {"overrides the fixed step", steps, kCallsFixedUpdate},
      {"inherits both", inherited, kCallsEveryFrameCallback},
      {"made from a plain pointer", unknown, kCallsEveryFrameCallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.c->frame_callbacks(), c.calls);
  }
  // The registry's factories know their types too.
  std::unique_ptr<Component> registered = ComponentRegistry::Global().Create("Spy");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->frame_callbacks(), kCallsEveryFrameCallback);
  h.RunFrames(45, 1.0 / 45);
  EXPECT_EQ(steps->steps, 50);
  EXPECT_EQ(inherited->frames, 45);
  EXPECT_EQ(inherited->fixed_steps, 50);
}

// In its frame: disables a sibling's element, makes a new component, and moves
// the focus (a nested pass over the enabled components, with the lists rebuilt
// under the running pass).
class Rearranger : public Component {
 public:
  std::string_view type_name() const override { return "Rearranger"; }
  void Update() override {
    ++frames;
    if (frames != 1) return;
    victim->SetActive(false);
    engine().AddComponent<Spy>(*engine().CreateElement("Made"));
    engine().SetFocus(false);
  }
  int frames = 0;
  Element* victim = nullptr;
};

TEST(EngineLoop, AFrameThatChangesTheHierarchyLeavesTheRunningPassWhole) {
  Harness h;
  Engine& engine = h.engine();
  auto* first = engine.AddComponent<Rearranger>(*engine.CreateElement("First"));
  Element* second = engine.CreateElement("Second");
  auto* later = engine.AddComponent<StepCounter>(*second);
  auto* last = engine.AddComponent<StepCounter>(*engine.CreateElement("Last"));
  first->victim = second;
  std::vector<std::string> log;
  g_log = &log;
  h.RunFrame(0.001);
  g_log = nullptr;
  EXPECT_EQ(first->frames, 1);
  EXPECT_EQ(later->frames, 0) << "disabled by an earlier component of the pass";
  EXPECT_EQ(last->frames, 1) << "the pass went on past the change";
  EXPECT_EQ(log, (std::vector<std::string>{"Made.Awake", "Made.OnEnable", "Made.Focus(false)"}));
  log.clear();
  g_log = &log;
  h.RunFrame(0.001);
  g_log = nullptr;
  EXPECT_EQ(first->frames, 2);
  EXPECT_EQ(last->frames, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"Made.Start", "Made.Update"}));
}

TEST(EngineLoop, AHookRemovedWhileTheHooksRunGoesAfterThem) {
  Harness h;
  Engine& engine = h.engine();
  int first = 0, second = 0, added = 0;
  int second_id = 0;
  int first_id = engine.AddIterationHook([&] {
    ++first;
    engine.RemoveIterationHook(first_id);   // itself, while it runs
    engine.RemoveIterationHook(second_id);  // one not run yet this pass
    engine.AddIterationHook([&] { ++added; });
  });
  second_id = engine.AddIterationHook([&] { ++second; });
  h.RunFrame();
  h.RunFrame();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(added, 2) << "a hook added while the hooks run runs in the same pass";
}

TEST(EngineSceneLoad, RequestedLoadLetsTheStepFinish) {
  Assets a;
  a.Scene(
      "One",
      R"({"elements":[{"name":"Switch","components":[{"type":"SceneSwitcher","fields":{"next":"Two"}}]},
                                {"name":"Later","components":[{"type":"Spy"}]}]})");
  a.Scene("Two", R"({"elements":[{"name":"New","components":[{"type":"Spy"}]}]})");
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("One"));
  std::vector<std::string> log;
  g_log = &log;
  h.RunFrame(0.021);
  // The later component still ran its fixed step and frame after the request;
  // the old scene went (OnDestroy) before the new one woke, and the new one
  // started in the same iteration, ahead of its first step.
  std::vector<std::string> want{"Later.Start",     "requested", "Later.FixedUpdate", "Later.Update",
                                "Later.OnDestroy", "New.Awake", "New.OnEnable",      "New.Start"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(h.engine().active_scene(), "Two");
  EXPECT_EQ(h.engine().Find("Later"), nullptr);
  log.clear();
  h.RunFrame(0.021);
  g_log = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"New.FixedUpdate", "New.Update"}));  // started once
}

TEST(EngineSceneLoad, SurvivorKeepsItsStateAndASecondCopyRemovesItself) {
  Assets a;
  a.Scene(
      "T",
      R"({"elements":[{"name":"Library","components":[{"type":"Singleton"}]},{"name":"Other"}]})");
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("T"));
  Singleton* first = Singleton::instance;
  ASSERT_NE(first, nullptr);
  first->value = 42;
  h.engine().LoadScene("T");
  h.RunFrame();
  EXPECT_EQ(Singleton::instance, first);
  EXPECT_EQ(Singleton::instance->value, 42);
  int libraries = 0;
  for (auto& r : h.engine().roots()) libraries += r->name() == "Library";
  EXPECT_EQ(libraries, 1);
  EXPECT_NE(h.engine().Find("Other"), nullptr);
}

// Counts the calls of its one bound operation.
class Counter : public Component {
 public:
  std::string_view type_name() const override { return "Counter"; }
  // Operations are bound by name in the constructor, so they exist before any scene click or Call
  // can ask for them. "bump" takes no argument and "note" takes a text; the two forms are not
  // interchangeable.
  Counter() {
    Bind("bump", [this] { ++bumps; });
    BindWithText("note", [this](const std::string& text) { notes.push_back(text); });
  }
  int bumps = 0;
  std::vector<std::string> notes;
};
PD_REGISTER_COMPONENT(Counter, "Counter");

// Loads the scene "S" and returns the Counter on its "Main Camera" (nullptr, with
// a failure, when either is missing).
Counter* LoadCounterScene(Harness& h) {
  // EXPECT rather than ASSERT, because a fatal assertion in GoogleTest returns without a value and
  // cannot be used in a function that returns one. Callers must therefore check the result for
  // nullptr themselves.
  EXPECT_TRUE(h.engine().LoadSceneNow("S"));
  Element* camera = h.engine().Find("Main Camera");
  EXPECT_NE(camera, nullptr);
  return camera ? camera->GetComponent<Counter>() : nullptr;
}

TEST(EngineScenes, PrefabsAreInstantiatedUnderTheirParentAndWoken) {
  Assets a;
  std::ofstream(a.dir() / "prefabs" / "Row.json")
      << R"({"name":"Row","root":{"name":"Row","children":[
            {"name":"Label","text":{"text":"?"},"components":[{"type":"Spy","fields":{"tag":"Row"}}]}]}})";
  std::ofstream(a.dir() / "prefabs" / "Broken.json") << R"({"name":"Broken","root":{"name":)";
  a.Scene("S", R"({"elements":[{"name":"List"}]})");
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("S"));
  std::vector<std::string> log;
  g_log = &log;
  Element* list = h.engine().Find("List");
  Element* row = h.engine().Instantiate("Prefabs/Row", list);
  Element* second = h.engine().Instantiate("Prefabs/Row", list);
  g_log = nullptr;
  ASSERT_NE(row, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(row->parent(), list);
  EXPECT_EQ(list->children().size(), 2u);
  EXPECT_EQ(log,
            (std::vector<std::string>{"Row.Awake", "Row.OnEnable", "Row.Awake", "Row.OnEnable"}));
  EXPECT_EQ(h.engine().Instantiate("Prefabs/Broken", list), nullptr);
  EXPECT_EQ(h.engine().Instantiate("Prefabs/Missing", list), nullptr);
  EXPECT_EQ(list->children().size(), 2u);
}

TEST(EngineScenes, APrefabIsParsedOnceUntilTheParsedFilesAreForgotten) {
  Assets a;
  const auto file = a.dir() / "prefabs" / "Tip.json";
  // The root's name differs from the prefab's, and the instance takes the root's name. That makes
  // it possible to tell which contents were used.
  std::ofstream(file) << R"({"name":"Tip","root":{"name":"Old"}})";
  a.Scene("S", R"({"elements":[{"name":"List"}]})");
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("S"));
  Element* list = h.engine().Find("List");
  ASSERT_NE(h.engine().Instantiate("Prefabs/Tip", list), nullptr);
  // The file on disk changes, yet the next instance is still built from the contents parsed
  // earlier. Only after ForgetParsedPrefabs is the file read again.
  std::ofstream(file, std::ios::trunc) << R"({"name":"Tip","root":{"name":"New"}})";
  EXPECT_EQ(h.engine().Instantiate("Prefabs/Tip", list)->name(), "Old");  // kept parsed
  SceneLoader::ForgetParsedPrefabs();
  EXPECT_EQ(h.engine().Instantiate("Prefabs/Tip", list)->name(), "New");
}

TEST(EngineScenes, AClickCallsTheBoundOperationOnlyWhereThePlayerCouldPressIt) {
  Assets a;
  a.Scene("S", R"({"elements":[{"name":"Main Camera","components":[{"type":"Counter"}]},
    {"name":"Canvas_On","children":[
      {"name":"Button_Go","button":{},"on_click":{"target":"Main Camera","component":"Counter","operation":"bump"}},
      {"name":"Button_Grey","button":{"interactable":false},"on_click":{"target":"Main Camera","component":"Counter","operation":"bump"}},
      {"name":"Button_Nothing","button":{},"on_click":{"target":"Main Camera","component":"Counter","operation":"nothing"}}]},
    {"name":"Canvas_Off","canvas":{"enabled":false},"children":[
      {"name":"Button_Hidden","button":{},"on_click":{"target":"Main Camera","component":"Counter","operation":"bump"}}]}]})");
  Harness h(WithAssets(a.dir()));
  Counter* counter = LoadCounterScene(h);
  ASSERT_NE(counter, nullptr);
  struct Case {
    const char* button;
    bool clicked;
    int bumps;
  };
  const Case cases[] = {
      {"Button_Go", true, 1},
      {"Button_Grey", false, 0},
      {"Button_Hidden", false, 0},
      {"Button_Nothing", true, 0},  // an unknown operation is logged and does nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    counter->bumps = 0;
    EXPECT_EQ(h.engine().Click(h.engine().Find(c.button)), c.clicked);
    EXPECT_EQ(counter->bumps, c.bumps);
  }
  h.engine().Find("Canvas_On")->SetActive(false);
  EXPECT_FALSE(h.engine().Click(h.engine().FindIncludingInactive("Button_Go")));
  EXPECT_EQ(counter->bumps, 0);
}

TEST(EngineScenes, AClickCallsEachOfItsBindingsInOrderWithTheirArguments) {
  Assets a;
  // "on_click" may be a list of bindings or a single object; both forms appear here. The two notes
  // carry different texts so that their order can be checked.
  a.Scene("S", R"({"elements":[{"name":"Main Camera","components":[{"type":"Counter"}]},
    {"name":"Button_Both","button":{},"on_click":[
      {"target":"Main Camera","component":"Counter","operation":"note","argument":"first"},
      {"target":"Main Camera","component":"Counter","operation":"bump"},
      {"target":"Main Camera","component":"Counter","operation":"note","argument":"second"}]},
    {"name":"Button_NoText","button":{},"on_click":{"target":"Main Camera","component":"Counter","operation":"note"}},
    {"name":"Button_TextToPlain","button":{},"on_click":
      {"target":"Main Camera","component":"Counter","operation":"bump","argument":"x"}}]})");
  Harness h(WithAssets(a.dir()));
  Counter* counter = LoadCounterScene(h);
  ASSERT_NE(counter, nullptr);
  struct Case {
    const char* button;
    int bumps;
    std::vector<std::string> notes;
  };
  // An operation is called only in the form it was bound with: a text one
  // without a text, or a plain one with a text, is logged and not called.
  const Case cases[] = {
      {"Button_Both", 1, {"first", "second"}},
      {"Button_NoText", 0, {}},
      {"Button_TextToPlain", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    counter->bumps = 0;
    counter->notes.clear();
    // True for all three buttons, because the press itself counts even when the binding behind it
    // is rejected.
    EXPECT_TRUE(h.engine().Click(h.engine().Find(c.button)));
    EXPECT_EQ(counter->bumps, c.bumps);
    EXPECT_EQ(counter->notes, c.notes);
  }
}

TEST(EngineScenes, StylesAreReadAtLoadAndAnUnknownOneIsLogged) {
  Assets a;
  // Plain has no style at all and Typo has a misspelt one. Both end up as kNone, but only the
  // misspelt one is logged.
  a.Scene("S", R"({"elements":[{"name":"Go","style":"primary_button"},{"name":"Plain"},
    {"name":"Typo","style":"primary_buton"},{"name":"Bar","style":"tab_bar"}]})");
  Harness h(WithAssets(a.dir()));
  LogCapture log;
  ASSERT_TRUE(h.engine().LoadSceneNow("S"));
  struct Case {
    const char* element;
    ElementStyle style;
  } const cases[] = {
      {"Go", ElementStyle::kPrimaryButton},
      {"Plain", ElementStyle::kNone},
      {"Typo", ElementStyle::kNone},
      {"Bar", ElementStyle::kTabBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(h.engine().Find(c.element)->style, c.style);
  }
  EXPECT_EQ(log.Count("unknown style"), 1u) << log.text();
  EXPECT_EQ(log.Count("'primary_buton'"), 1u) << log.text();
}

// Found by the scene loader's fuzz target: an int field given a number that int
// cannot hold was converted anyway (undefined behaviour for 1e300).
TEST(EngineScenes, AnIntFieldOutOfRangeKeepsItsDefault) {
  struct Case {
    const char* value;
    int sort_order;
  } const cases[] = {
      {"7", 7},
      {"7.9", 7},
      {"-3", -3},
      {"1e300", 0},
      {"-1e300", 0},
      {"3000000000", 0},
      {"18446744073709551615", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Assets a;
    a.Scene("S",
            std::string(R"({"elements":[{"name":"C","canvas":{"sort_order":)") + c.value + "}}]}");
    Harness h(WithAssets(a.dir()));
    LogCapture log;
    ASSERT_TRUE(h.engine().LoadSceneNow("S"));
    EXPECT_EQ(h.engine().Find("C")->canvas->sort_order, c.sort_order);
    EXPECT_EQ(log.Count("out of range"), c.sort_order == 0 ? 1u : 0u) << log.text();
  }
}

// Found by the scene loader's fuzz target: elements nested a few thousand deep
// overflowed the stack of the recursive builder.
TEST(EngineScenes, ElementsNestedTooDeepMakeTheSceneMalformed) {
  // Opens the given number of elements and then closes them all: nested(2) gives an E whose
  // children hold one more E with an empty list. The text is built in loops, so the test itself
  // does not recurse.
  auto nested = [](int levels) {
    std::string elements;
    for (int i = 0; i < levels; ++i) elements += R"({"name":"E","children":[)";
    for (int i = 0; i < levels; ++i) elements += "]}";
    return R"({"elements":[)" + elements + "]}";
  };
  Assets a;
  // The limit itself must still load and one level more must not, which pins the comparison down
  // to the exact level.
  a.Scene("Deepest", nested(SceneLoader::kMaxDepth));
  a.Scene("TooDeep", nested(SceneLoader::kMaxDepth + 1));
  a.Scene("Hostile", nested(20000));
  Harness h(WithAssets(a.dir()));
  ASSERT_TRUE(h.engine().LoadSceneNow("Deepest"));
  LogCapture log;
  EXPECT_FALSE(h.engine().LoadSceneNow("TooDeep"));
  EXPECT_FALSE(h.engine().LoadSceneNow("Hostile"));
  // A refused scene must leave the one already loaded in place.
  EXPECT_EQ(h.engine().active_scene(), "Deepest");
  // The limit is written here as 64, while the scenes above are built from kMaxDepth; whoever
  // changes the limit has to look at this text too.
  EXPECT_EQ(log.Count("nested deeper than 64 levels"), 2u) << log.text();
}

// Every style the shipped scenes use is one the front end knows.
TEST(EngineScenes, TheShippedScenesUseOnlyKnownStyles) {
  for (const char* scene : {"Titlescreen", "LoggingIn", "Main"}) {
    SCOPED_TRACE(scene);
    // No assets directory is given here, so the Harness uses its default one. An unknown style
    // does not make a load fail, so the log is the only place where it would show.
    Harness h;
    LogCapture log;
    ASSERT_TRUE(h.engine().LoadSceneNow(scene));
    EXPECT_EQ(log.Count("unknown style"), 0u) << log.text();
  }
}

class Worker : public Component {
 public:
  std::string_view type_name() const override { return "Worker"; }
  Task Run(int* steps) {
    ++*steps;
    co_await NextFrame();
    ++*steps;
    co_await WaitSeconds{1.0};
    ++*steps;
  }
};

TEST(EngineTasks, TaskStepsAndEndsWithItsOwner) {
  Harness h;
  Element* e = h.engine().CreateElement("W");
  auto* w = h.engine().AddComponent<Worker>(*e);
  int steps = 0;
  w->StartTask(w->Run(&steps));
  EXPECT_EQ(steps, 1);  // runs to its first suspension at once
  h.RunFrame();
  EXPECT_EQ(steps, 2);
  // The one-second wait began in the frame before. After 0.5 s it is still pending; the 0.6 s
  // below bring the total to 1.1 s and past the end.
  h.RunFor(0.5);
  EXPECT_EQ(steps, 2);
  h.RunFor(0.6);
  EXPECT_EQ(steps, 3);

  int other = 0;
  w->StartTask(w->Run(&other));
  // The task is waiting for its next frame when its owner is destroyed, so the second increment
  // never happens. Neither e nor w may be used after this.
  h.engine().Destroy(e);
  h.RunFrames(3);
  EXPECT_EQ(other, 1);  // the owner went before the next frame
}

// A controller with a table from task name to task, as the client's controllers
// keep one: retry(name) starts a fresh instance of the named task. It writes to
// a log the test owns, so the log outlives the component.
class Fetcher : public Component {
 public:
  std::string_view type_name() const override { return "Fetcher"; }
  void retry(const std::string& name) {
    log->push_back("retry " + name);
    if (auto it = table.find(name); it != table.end()) StartTask(it->second());
  }
  Task fetchData() {
    int instance = ++instances;
    log->push_back("first step of #" + std::to_string(instance));
    co_await NextFrame();
    wire::Form form;
    form.emplace_back("n", "1");
    WebResult r = co_await engine().web().Post("https://example.test/data.php", std::move(form));
    if (r.connection_error) {
      retry("fetchData");
      log->push_back("#" + std::to_string(instance) + " ends after its retry");
      co_return;
    }
    log->push_back("#" + std::to_string(instance) + " got " + r.body);
  }
  Fetcher() {
    table["fetchData"] = [this] { return fetchData(); };
  }
  std::map<std::string, std::function<Task()>> table;
  std::vector<std::string>* log = nullptr;
  int instances = 0;
};

TEST(EngineTasks, RetryByNameStartsAFreshTaskFromItsFirstStep) {
  Harness h;
  std::vector<std::string> log;
  auto* f = h.engine().AddComponent<Fetcher>(*h.engine().CreateElement("Main Camera"));
  f->log = &log;
  f->retry("fetchData");
  h.web().Queue(testing::FakeReply::ConnectionError());
  h.web().Queue(testing::FakeReply::Body("ok", 500));
  ASSERT_TRUE(h.RunUntil([&] { return log.size() >= 6; }, 20));
  h.RunFrames(2);
  std::vector<std::string> want{"retry fetchData",  "first step of #1",        "retry fetchData",
                                "first step of #2", "#1 ends after its retry", "#2 got ok"};
  EXPECT_EQ(log, want);
  ASSERT_EQ(h.web().posted().size(), 2u);
  EXPECT_EQ(h.web().posted()[1].Field("n"), "1");
  EXPECT_EQ(f->live_task_count(), 0u);
  f->retry("unknownTask");
  EXPECT_EQ(f->instances, 2);
}

// A task that waits one frame, then a reply, then a few seconds, and asks for a
// scene when its reply is in.
class Waiter : public Component {
 public:
  std::string_view type_name() const override { return "Waiter"; }
  Task Run() {
    log.push_back("started");
    co_await NextFrame();
    log.push_back("a frame later");
    WebResult r = co_await engine().web().Post("https://example.test/w.php", wire::Form{});
    log.push_back("reply " + r.body);
    if (!scene.empty()) engine().LoadScene(scene);
    co_await WaitSeconds(1);
    log.push_back("a second later");
  }
  std::vector<std::string> log;
  std::string scene;
};

TEST(EngineLoop, BetweenIterationsWhatArrivedIsHandedOverAndNothingElseRuns) {
  Assets a;
  a.Scene("Next", R"({"elements":[{"name":"New","components":[{"type":"Spy"}]}]})");
  Harness h(WithAssets(a.dir()));
  Engine& engine = h.engine();
  // Both survive the scene the reply asks for.
  Element* we = engine.CreateElement("W");
  Element* ce = engine.CreateElement("C");
  engine.DontDestroyOnLoad(we);
  engine.DontDestroyOnLoad(ce);
  auto* w = engine.AddComponent<Waiter>(*we);
  auto* counter = engine.AddComponent<StepCounter>(*ce);
  w->scene = "Next";
  int hooks = 0, end_hooks = 0;
  engine.AddIterationHook([&] { ++hooks; });
  engine.AddIterationEndHook([&] { ++end_hooks; });
  h.RunFrame();
  w->StartTask(w->Run());
  // Nothing has arrived: the frame's wait is kept, no step or frame runs, the
  // hooks still look.
  engine.ServiceArrivals();
  EXPECT_EQ(w->log, (std::vector<std::string>{"started"}));
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(end_hooks, 2);
  h.RunFrame();  // a frame later: the post goes out
  ASSERT_EQ(h.web().posted().size(), 1u);
  const int frames = counter->frames, steps = counter->fixed_steps;
  const uint64_t iteration = engine.iteration();
  h.web().Queue(testing::FakeReply::Body("in"));
  std::vector<std::string> log;
  g_log = &log;
  engine.ServiceArrivals();
  g_log = nullptr;
  // The reply was handed over and its task went on at once; the scene it asked
  // for came with its start-up; the loop itself did not move.
  EXPECT_EQ(w->log.back(), "reply in");
  EXPECT_EQ(engine.active_scene(), "Next");
  EXPECT_EQ(log, (std::vector<std::string>{"New.Awake", "New.OnEnable", "New.Start"}));
  EXPECT_EQ(engine.iteration(), iteration);
  EXPECT_EQ(counter->frames, frames);
  EXPECT_EQ(counter->fixed_steps, steps);
}

TEST(EngineLoop, TheWaitForTheNextFrameHandsOverWhatArrivesMeanwhile) {
  Harness h;
  Engine& engine = h.engine();
  std::atomic<int> serviced{0};
  engine.AddIterationHook([&] { ++serviced; });
  ArrivalDoorbell().WaitUntil(std::chrono::steady_clock::now());  // no ring from before
  // Rung before the wait (a message that arrived during the frame) and from
  // another thread during it: each ring is one hand-over, and the wait still
  // lasts until the frame's time.
  ArrivalDoorbell().Ring();
  std::thread ringer([] { ArrivalDoorbell().Ring(); });
  ringer.join();
  const auto next_frame = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  engine.WaitForNextFrame(next_frame);
  EXPECT_GE(std::chrono::steady_clock::now(), next_frame);
  EXPECT_EQ(serviced.load(), 1) << "two rings before anyone looked are one hand-over";
  // A ring while the loop waits frame after frame is handed over in one of them.
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ArrivalDoorbell().Ring();
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (serviced.load() < 2 && std::chrono::steady_clock::now() < give_up) {
    engine.WaitForNextFrame(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  }
  later.join();
  EXPECT_EQ(serviced.load(), 2);
}

TEST(EngineTasks, APostOfADestroyedOwnerIsCancelledAndNeverAnswered) {
  Harness h;
  std::vector<std::string> log;
  Element* e = h.engine().CreateElement("Main Camera");
  auto* f = h.engine().AddComponent<Fetcher>(*e);
  f->log = &log;
  f->retry("fetchData");
  // Takes the task past its wait and into the post. No reply is queued, so the request stays in
  // flight and the task stays suspended on it.
  h.RunFrames(2);
  ASSERT_EQ(h.web().posted().size(), 1u);
  ASSERT_EQ(h.web().in_flight(), 1u);
  const std::vector<std::string> before = log;
  h.engine().Destroy(e);
  h.RunFrame();
  EXPECT_EQ(h.web().cancelled().size(), 1u);
  EXPECT_EQ(h.web().in_flight(), 0u);
  // A reply that would have answered it changes nothing now.
  h.web().Queue(testing::FakeReply::Body("late"));
  h.RunFrames(3);
  // The unchanged log also shows that a cancelled request is not handed to the task as a
  // connection error, which would have logged a retry and led to a second post.
  EXPECT_EQ(log, before);
  EXPECT_EQ(h.web().posted().size(), 1u);
}

}  // namespace
}  // namespace pd::platform
