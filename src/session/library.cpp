/*
 * Keeps one Library alive across scene loads and fills its colours. Awake claims the static
 * pointer or destroys the newcomer's element, Start fills the colours for the holder alone, and
 * OnDestroy gives the pointer up. FindLibrary does not read that pointer: it looks the element up
 * by name.
 */
#include "session/library.h"

#include "platform/engine.h"

namespace pd::session {

Library* Library::libraryInstance = nullptr;

PD_REGISTER_COMPONENT(Library, "Library");

void Library::Awake() {
  engine().DontDestroyOnLoad(&element());
  if (libraryInstance && libraryInstance != this) {
    // A second copy (the title scene loaded again): the first keeps all values.
    engine().Destroy(&element());
    return;
  }
  libraryInstance = this;
}

void Library::Start() {
  if (libraryInstance != this) return;
  // emplace leaves a key that is already present alone, so a colour set before Start is kept.
  for (const auto& [key, color] : ColorTable()) colors.emplace(key, color);
}

void Library::OnDestroy() {
  // A destroyed duplicate must not clear the pointer, which by then belongs to the survivor.
  if (libraryInstance == this) libraryInstance = nullptr;
}

std::optional<std::string> Library::String(const std::string& key) const {
  auto it = strings.find(key);
  // Only a missing key gives no value; a key stored with empty text returns that empty text.
  if (it == strings.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::pair<std::string, platform::Color>>& Library::ColorTable() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<std::pair<std::string, platform::Color>> table = {
      {"blank", {0, 0, 0, 0}},
      {"half", {0, 0, 0, 128}},
      {"black", {0, 0, 0, 255}},
      {"blue", {0, 195, 255, 255}},
      {"light_green", {0, 255, 0, 255}},
      {"green", {4, 106, 4, 255}},
      {"orange", {255, 165, 0, 255}},
      {"purple", {161, 58, 251, 255}},
      {"red", {255, 0, 0, 255}},
      {"yellow", {255, 255, 0, 255}},
      {"white", {255, 255, 255, 255}},
      {"whitehalf", {255, 255, 255, 128}},
      {"blue_partial", {0, 0, 255, 87}},
      {"green_partial", {0, 255, 0, 87}},
      {"red_partial", {255, 0, 0, 87}},
      {"yellow_partial", {255, 255, 0, 87}},
      {"itemSlot", {253, 201, 35, 255}},
      {"theTic", {13, 166, 23, 255}},
      {"highlight", {0, 253, 152, 255}},
      {"fadeout", {0, 0, 0, 130}},
      {"chatGlobal", {251, 255, 105, 255}},
      {"chatNative", {58, 233, 66, 255}},
      {"chatParty", {21, 150, 238, 255}},
      {"chatWhisper", {255, 62, 157, 255}},
      {"chatSystem", {243, 42, 22, 255}},
      {"Common", {255, 255, 255, 255}},
      {"Uncommon", {4, 106, 4, 255}},
      {"Rare", {0, 195, 255, 255}},
      {"Epic", {161, 58, 251, 255}},
      {"Legendary", {255, 165, 0, 255}},
  };
  return table;
}

Library* FindLibrary(platform::Engine& engine) {
  platform::Element* e = engine.Find("Library");
  return e ? e->GetComponent<Library>() : nullptr;
}

}  // namespace pd::session
