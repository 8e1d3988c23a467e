// The file is JSON, after its seal line when it is sealed:
//   {"format": 1, "awards": [{"id": "9f...", "player": "42", "kind": "audio",
//    "source": "audiomob", "at": 1797933600, "state": "pending",
//    "receipt": "pdr1|9f...|42|audio|1797933600|..."}, ...]}
// with "at" in seconds since 1970 (UTC), awards oldest first; "receipt" (the
// advert network's, wire/reward_receipt.h) only for an award that has one, so
// that a file written before receipts reads as it did.
#include "ads/award_store.h"

#include <algorithm>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/file_util.h"
#include "wire/award_id.h"
#include "wire/reward_receipt.h"

namespace pd::ads {

namespace {

constexpr int kFormat = 1;
constexpr std::string_view kKind = "award outbox";
// Applied on reading only: an entry with a longer source or player is dropped by ReadAward, so a
// new source name must fit.
constexpr size_t kMaxSourceBytes = 32;
constexpr size_t kMaxPlayerBytes = 32;

std::string_view StateText(AwardState state) {
  switch (state) {
    case AwardState::kPending:
      return "pending";
    case AwardState::kConfirmed:
      return "confirmed";
    case AwardState::kRefused:
      return "refused";
  }
  return "pending";
}

// Must accept exactly the words StateText writes; an entry with an unknown word is dropped at the
// next load.
std::optional<AwardState> ParseState(std::string_view s) {
  if (s == "pending") return AwardState::kPending;
  if (s == "confirmed") return AwardState::kConfirmed;
  if (s == "refused") return AwardState::kRefused;
  return std::nullopt;
}

std::optional<AwardKind> ParseKind(std::string_view s) {
  if (s == "audio") return AwardKind::kAudio;
  if (s == "video") return AwardKind::kVideo;
  return std::nullopt;
}

// One award of the file, or nullopt when it does not read.
std::optional<Award> ReadAward(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key, size_t max) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    if (v.empty() || v.size() > max) return std::nullopt;
    return v;
  };
  auto id = text("id", wire::kMaxAwardIdBytes);
  auto player = text("player", kMaxPlayerBytes);
  auto source = text("source", kMaxSourceBytes);
  auto kind = text("kind", 8);
  auto state = text("state", 16);
  auto at = j.find("at");
  if (!id || !wire::IsAwardId(*id) || !player || !source || !kind || !state || at == j.end() ||
      !at->is_number_integer()) {
    return std::nullopt;
  }
  auto parsed_kind = ParseKind(*kind);
  auto parsed_state = ParseState(*state);
  if (!parsed_kind || !parsed_state) return std::nullopt;
  Award a;
  a.id = *id;
  a.player = *player;
  a.kind = *parsed_kind;
  a.source = *source;
  a.at = platform::UtcTime(std::chrono::seconds(at->get<int64_t>()));
  a.state = *parsed_state;
  if (auto receipt = j.find("receipt"); receipt != j.end()) {
    if (!receipt->is_string() || receipt->get<std::string>().size() > wire::kMaxRewardReceiptBytes)
      return std::nullopt;
    a.receipt = receipt->get<std::string>();
  }
  return a;
}

}  // namespace

std::string_view AwardKindText(AwardKind kind) {
  return kind == AwardKind::kVideo ? "video" : "audio";
}

namespace {

// The file's text for `awards`.
std::string ToText(const std::vector<Award>& awards) {
  nlohmann::json list = nlohmann::json::array();
  for (const Award& a : awards) {
    nlohmann::json entry = {
        {"id", a.id},
        {"player", a.player},
        {"kind", AwardKindText(a.kind)},
        {"source", a.source},
        {"at", std::chrono::duration_cast<std::chrono::seconds>(a.at.time_since_epoch()).count()},
        {"state", StateText(a.state)}};
    if (!a.receipt.empty()) entry["receipt"] = a.receipt;
    list.push_back(std::move(entry));
  }
  nlohmann::json doc = {{"format", kFormat}, {"awards", std::move(list)}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AwardStore::AwardStore(std::filesystem::path file, std::shared_ptr<platform::FileSeal> seal)
    : file_(std::move(file)), seal_(std::move(seal)) {
  if (file_.empty()) return;
  const bool write_back = Load();
  writer_ = std::make_unique<platform::BackgroundFileWriter>(file_, "award outbox");
  // The awards that did read (or a file of an earlier version, unsealed) are
  // written back at once, so that they survive this run even if nothing else
  // changes.
  if (write_back) Save();
}

AwardStore::~AwardStore() = default;  // the writer writes what it was handed first

void AwardStore::Flush() {
  if (writer_) (void)writer_->Flush();  // a failure was logged by the writer
}

AwardStore::Kept AwardStore::KeptState(Write write) const {
  if (!writer_ || write == 0) return Kept::kOnDisk;
  platform::BackgroundFileWriter::Progress p = writer_->progress();
  if (p.on_disk >= write) return Kept::kOnDisk;
  return p.finished >= write ? Kept::kNotWritten : Kept::kWriting;
}

bool AwardStore::Load() {
  // Removes what an interrupted write left, and checks the seal: a file changed
  // outside the app (an edited award id, another player) is set aside.
  auto text = platform::OpenKeptFile(file_, kKind, seal_.get());
  if (!text.ok()) {
    // Unreadable (not merely missing): the awards in it cannot be reported, but
    // the file is left where it is for a later run to try again.
    spdlog::error("award outbox {} cannot be read: {}; starting empty", file_.string(),
                  text.error().message);
    return false;
  }
  if (!text.value()) return false;  // a first run, or a file that failed its seal
  auto set_aside = [&](const std::string& why) {
    auto aside = platform::SetAside(file_);
    if (aside) {
      spdlog::warn("award outbox {} is damaged ({}); set aside as {}", file_.string(), why,
                   aside->string());
    } else {
      spdlog::warn("award outbox {} is damaged ({}) and could not be set aside: {}", file_.string(),
                   why, aside.error().message);
    }
  };
  nlohmann::json doc = nlohmann::json::parse((*text)->body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("format", nlohmann::json()) != kFormat ||
      !doc.contains("awards") || !doc["awards"].is_array()) {
    set_aside("not an award list");
    return false;
  }
  size_t dropped = 0;
  size_t pending = 0;
  size_t over = 0;
  for (const auto& entry : doc["awards"]) {
    auto award = ReadAward(entry);
    if (!award) {
      ++dropped;
    } else if (award->state == AwardState::kPending && pending >= kMaxPending) {
      ++over;  // more than this store ever keeps: the oldest stay
    } else {
      if (award->state == AwardState::kPending) ++pending;
      awards_.push_back(std::move(*award));
    }
  }
  const size_t before = awards_.size();
  // Never more settled awards than the store keeps: the newest of them stay.
  size_t settled = before - pending;
  for (auto it = awards_.begin(); settled > kMaxSettled && it != awards_.end();) {
    if (it->state != AwardState::kPending) {
      it = awards_.erase(it);
      --settled;
      ++over;
    } else {
      ++it;
    }
  }
  if (over > 0) {
    spdlog::warn("award outbox {}: {} award(s) beyond what it keeps were dropped", file_.string(),
                 over);
  }
  if (dropped > 0) set_aside(std::to_string(dropped) + " award(s) that do not read");
  return dropped > 0 || over > 0 || (*text)->write_back;
}

AwardStore::Write AwardStore::Save() {
  ++revision_;
  if (!writer_) return 0;
  // The copy is the main thread's whole cost; the JSON and its seal are made,
  // and the file written, on the writer's thread.
  (void)writer_->Hand([awards = awards_, seal = seal_] {
    return std::optional<std::string>(platform::SealedText(seal.get(), kKind, ToText(awards)));
  });  // a failure is logged by the writer; KeptState tells the outbox
  return writer_->progress().handed_over;
}

void AwardStore::DropOldSettled(platform::UtcTime now) {
  std::erase_if(awards_, [&](const Award& a) {
    return a.state != AwardState::kPending && now - a.at > kKeepSettled;
  });
  size_t settled = std::count_if(awards_.begin(), awards_.end(),
                                 [](const Award& a) { return a.state != AwardState::kPending; });
  // Oldest first in the list: the first settled ones go.
  for (auto it = awards_.begin(); settled > kMaxSettled && it != awards_.end();) {
    if (it->state != AwardState::kPending) {
      it = awards_.erase(it);
      --settled;
    } else {
      ++it;
    }
  }
}

AwardStore::Adding AwardStore::Add(Award award, platform::UtcTime now) {
  size_t pending = std::count_if(awards_.begin(), awards_.end(),
                                 [](const Award& a) { return a.state == AwardState::kPending; });
  if (pending >= kMaxPending) {
    spdlog::error(
        "award outbox full ({} awards wait for a confirmation); award {} is reported but not kept",
        pending, award.id);
    return {Added::kFull, 0};
  }
  award.state = AwardState::kPending;
  awards_.push_back(std::move(award));
  DropOldSettled(now);
  return {Added::kHanded, Save()};
}

bool AwardStore::Settle(std::string_view id, AwardState state, platform::UtcTime now) {
  auto it = std::find_if(awards_.begin(), awards_.end(), [&](const Award& a) {
    return a.id == id && a.state == AwardState::kPending;
  });
  if (it == awards_.end()) return false;
  it->state = state;
  DropOldSettled(now);
  Save();
  return true;
}

const Award* AwardStore::Find(std::string_view id) const {
  auto it =
      std::find_if(awards_.begin(), awards_.end(), [&](const Award& a) { return a.id == id; });
  return it == awards_.end() ? nullptr : &*it;
}

// Oldest first, as in the list. The pointers have the same short life as Find's, which is why
// ReportWaiting copies the ids before it reports anything.
std::vector<const Award*> AwardStore::Pending(std::string_view player) const {
  std::vector<const Award*> out;
  for (const Award& a : awards_) {
    if (a.state == AwardState::kPending && a.player == player) out.push_back(&a);
  }
  return out;
}

}  // namespace pd::ads
