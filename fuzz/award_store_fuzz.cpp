// libFuzzer target: AwardStore::Load, the award outbox's file. The input is the
// file; the store opens it two ways: with a seal (its check meets the input as
// it is: unsealed, read once, or with a seal line that must hold), and with the
// input sealed under that seal's key (so the JSON behind a good seal is read). Invariants: whatever
// was read is a list the store could have made (ids of the award-id form, players and sources short
// and present, no more pending or settled awards than it keeps); an input that does not hold its
// seal leaves nothing believed; and what the store writes after a change it
// reads back the same.
#include <cstdint>
#include <filesystem>
#include <string>

#include "ads/award_store.h"
#include "fuzz_support.h"
#include "platform/file_seal.h"
#include "wire/award_id.h"

using pd::ads::Award;
using pd::ads::AwardState;
using pd::ads::AwardStore;
using pd::fuzz::Check;

namespace {

// The seal every run uses: a fixed key (the seeds' sealed files are made with it).
const std::shared_ptr<pd::platform::FileSeal>& Seal() {
  static const std::shared_ptr<pd::platform::FileSeal> seal =
      pd::platform::FileSeal::Make(std::string(32, 'k')).value();
  return seal;
}

const pd::platform::UtcTime kNow{std::chrono::seconds(1797933600)};

void CheckKept(const AwardStore& store) {
  size_t pending = 0, settled = 0;
  for (const Award& a : store.awards()) {
    Check(pd::wire::IsAwardId(a.id), "ids of the award-id form");
    Check(!a.player.empty() && a.player.size() <= 32, "a player, short");
    Check(!a.source.empty() && a.source.size() <= 32, "a source, short");
    (a.state == AwardState::kPending ? pending : settled)++;
  }
  Check(pending <= AwardStore::kMaxPending, "no more pending awards than kept");
  Check(settled <= AwardStore::kMaxSettled, "no more settled awards than kept");
}

bool SameAwards(const AwardStore& a, const AwardStore& b) {
  if (a.awards().size() != b.awards().size()) return false;
  for (size_t i = 0; i < a.awards().size(); ++i) {
    const Award& x = a.awards()[i];
    const Award& y = b.awards()[i];
    if (x.id != y.id || x.player != y.player || x.kind != y.kind || x.source != y.source ||
        x.at != y.at || x.state != y.state || x.receipt != y.receipt)
      return false;
  }
  return true;
}

// Opens `text` as the outbox file with `seal`, changes the store and reads the
// file it wrote back.
void Open(const std::string& text, const std::shared_ptr<pd::platform::FileSeal>& seal,
          bool sealed_input) {
  // The input as it is meets the seal's check (and, unsealed, is read once);
  // sealed, its JSON is read behind a good seal and written back after a change.
  const auto folder = pd::fuzz::ScratchFolder() / "outbox";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "award_outbox.json";
  pd::fuzz::WriteFile(file, text);
  using Verdict = pd::platform::FileSeal::Verdict;
  const Verdict verdict = seal ? seal->Open("award outbox", text).verdict : Verdict::kUnsealed;
  AwardStore store(file, seal);
  CheckKept(store);
  if (verdict != Verdict::kSealed && verdict != Verdict::kUnsealed) {
    Check(store.awards().empty(), "nothing of a file that fails its seal is believed");
    Check(std::filesystem::exists(file.string() + ".damaged"), "it is set aside");
  }
  Check(!sealed_input || verdict == Verdict::kSealed, "a file sealed with the key holds");
  if (!sealed_input) return;
  // A change: one pending award settled, or a new one.
  const auto pending = store.Pending(store.awards().empty() ? "42" : store.awards()[0].player);
  if (!pending.empty()) {
    Check(store.Settle(pending[0]->id, AwardState::kConfirmed, kNow), "a pending award settles");
  } else {
    Award a;
    a.id = "f00d";
    a.player = "42";
    a.source = "audiomob";
    a.at = kNow;
    Check(store.Add(a, kNow).outcome == AwardStore::Added::kHanded ||
              store.Pending("42").size() >= AwardStore::kMaxPending,
          "an award is added");
  }
  store.Flush();
  std::filesystem::remove_all(file.string() + ".damaged");
  AwardStore again(file, seal);
  Check(!std::filesystem::exists(file.string() + ".damaged"), "what it wrote reads back whole");
  Check(SameAwards(store, again), "what it wrote reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(pd::fuzz::AsText(data, size));
  Open(text, Seal(), false);
  Open(Seal()->Seal("award outbox", text), Seal(), true);
  return 0;
}
