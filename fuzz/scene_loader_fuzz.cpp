// libFuzzer target: the scene and prefab reader. The input is written as a scene
// file and as a prefab file under a scratch assets folder; the engine loads the
// scene, instantiates the prefab and runs one loop iteration over what it built.
// Components under the type names the real scenes use are stand-ins here, so
// that their fields and references are read as in those scenes.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/engine.h"
#include "platform/scene_loader.h"

namespace {

using pd::fuzz::Check;

// A component that does nothing, under whatever type name it was created by.
class StandIn : public pd::platform::Component {
 public:
  explicit StandIn(std::string type) : type_(std::move(type)) {}
  std::string_view type_name() const override { return type_; }

 private:
  std::string type_;
};

const std::filesystem::path& Assets() {
  static const std::filesystem::path dir = [] {
    const auto assets = pd::fuzz::ScratchFolder() / "assets";
    std::filesystem::create_directories(assets / "scenes");
    std::filesystem::create_directories(assets / "prefabs");
    // A scene to start each input from: it replaces whatever the last input built.
    pd::fuzz::WriteFile(assets / "scenes" / "Base.json",
                        R"({"name":"Base","elements":[{"name":"Holder"}]})");
    return assets;
  }();
  return dir;
}

pd::platform::Engine& TheEngine() {
  static pd::platform::Engine* engine = [] {
    pd::platform::EngineServices services;
    services.settings.assets_dir = Assets();
    return new pd::platform::Engine(std::move(services));
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The component types the shipped scenes and prefabs name.
  for (const char* type :
       {"Titlescreen", "MainMenu", "Library", "Sounds", "ChatReport", "Notifications",
        "PushNotifications", "RecyclableScrollRect", "RecycleScrollCell", "RecycleScrollHandler",
        "RecycleScrollHandlerPrevious", "StandIn"}) {
    if (pd::platform::ComponentRegistry::Global().Contains(type)) continue;
    pd::platform::ComponentRegistry::Global().Register(
        type, [type] { return std::make_unique<StandIn>(type); });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = pd::fuzz::AsText(data, size);
  pd::platform::Engine& engine = TheEngine();
  Check(engine.LoadSceneNow("Base"), "the base scene loads");
  pd::fuzz::WriteFile(Assets() / "scenes" / "Fuzz.json", text);
  pd::fuzz::WriteFile(Assets() / "prefabs" / "Fuzz.json", text);

  pd::platform::SceneLoader::ForgetParsedPrefabs();
  pd::platform::Element* holder = engine.Find("Holder");
  Check(holder != nullptr, "the base scene's holder is there");
  if (pd::platform::Element* row = engine.Instantiate("Prefabs/Fuzz", holder)) {
    Check(row->parent() == holder, "a prefab is built under its parent");
  }
  if (engine.LoadSceneNow("Fuzz")) {
    Check(engine.active_scene() == "Fuzz", "a loaded scene is the active one");
  } else {
    Check(engine.active_scene() == "Base", "a scene that does not load leaves the current one");
  }
  engine.RunIteration();
  return 0;
}
