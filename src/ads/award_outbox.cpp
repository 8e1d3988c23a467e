#include "ads/award_outbox.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "net/networking_manager.h"
#include "platform/engine.h"
#include "platform/random_id.h"
#include "session/data.h"
#include "session/library.h"
#include "wire/reward_receipt.h"

namespace pd::ads {

using session::Data;
using session::FindLibrary;
using session::Player;

PD_REGISTER_COMPONENT(AwardOutbox, "AwardOutbox");

namespace {

constexpr std::string_view kTicketPath = "/rodorEZ_ticket.php";
constexpr std::string_view kOutboxFile = "award_outbox.json";
// The reference back end's words for an award above the period's maximum, and
// for one whose advert receipt it did not take: neither ever pays.
constexpr std::string_view kLimitReached = "limit reached";
constexpr std::string_view kReceiptRefused = "receipt refused";

std::optional<AwardLink>& LinkOverride() {
  static std::optional<AwardLink> link;
  return link;
}

// The link component when there is one; never adds it (the outbox asks at every
// fixed step, also before any scene has opened a link).
net::NetworkingManager* ExistingLink() {
  return net::NetworkingManager::Existing();
}

AwardLink ProductionLink() {
  AwardLink link;
  link.send = [](AwardKind kind, const std::string& source, const std::string& award,
                 const std::string& receipt) {
    net::NetworkingManager* manager = net::NetworkingManager::Instance();
    if (!manager) return;  // logged by Instance
    switch (kind) {
      case AwardKind::kVideo:
        return manager->advert_completed_video(award, receipt);
      case AwardKind::kAudio:
        return manager->advert_completed(source, award, receipt);
    }
  };
  link.ready = [] {
    net::NetworkingManager* manager = ExistingLink();
    return manager && manager->player_bound();
  };
  link.generation = [] {
    net::NetworkingManager* manager = ExistingLink();
    return manager ? manager->link_generation() : 0;
  };
  link.take_answers = [] {
    std::vector<AwardLink::Answer> out;
    if (net::NetworkingManager* manager = ExistingLink()) {
      for (auto& answer : manager->TakeUpdateAnswers())
        out.push_back({answer.award, answer.link_generation});
    }
    return out;
  };
  return link;
}

const AwardLink& CurrentLink() {
  static const AwardLink production = ProductionLink();
  return LinkOverride() ? *LinkOverride() : production;
}

// An id when the random source fails (it practically never does): unique on
// this device, which is what the server's count per player needs.
std::string FallbackId(platform::UtcTime now) {
  static uint64_t n = 0;
  return fmt::format("t{:x}n{}", now.time_since_epoch().count(), ++n);
}

}  // namespace

AwardOutbox::AwardOutbox() {
  retries_.Add2("advert_completed",
                [this](std::string award) { return advert_completed(std::move(award)); });
}

void AwardOutbox::SetLinkForTest(std::optional<AwardLink> link) {
  LinkOverride() = std::move(link);
}

AwardOutbox* AwardOutbox::Find(platform::Engine& engine) {
  platform::Element* carrier = engine.Find("Library");
  if (!carrier) {
    spdlog::error("award outbox: no element \"Library\" to keep it on");
    return nullptr;
  }
  if (auto* existing = carrier->GetComponent<AwardOutbox>()) return existing;
  return engine.AddComponent<AwardOutbox>(*carrier);
}

void AwardOutbox::Awake() {
  const auto& dir = engine().settings().data_dir;
  // Without a data folder (some tests) the awards live in memory only. The file
  // is sealed under the secure store's key when the host made a seal.
  store_ = std::make_unique<AwardStore>(dir.empty() ? std::filesystem::path() : dir / kOutboxFile,
                                        engine().file_seal());
  library_ = FindLibrary(engine());
}

std::string AwardOutbox::Record(AwardKind kind, std::string source, Steps steps,
                                std::string receipt) {
  if (!library_) library_ = FindLibrary(engine());
  std::string player = library_ ? library_->String("id").value_or("") : "";
  if (player.empty()) {
    spdlog::error("award outbox: an award with no signed-in player; not recorded or reported");
    if (steps.credit) steps.credit();
    if (steps.effect) steps.effect();
    return "";
  }
  platform::UtcTime now = engine().clock().utc_now();
  Award award;
  if (!receipt.empty()) {
    // The award is the reward the network signed: it goes by the network's id.
    std::optional<wire::RewardReceipt> signed_for = wire::ParseRewardReceipt(receipt);
    if (signed_for && store_->Find(signed_for->award)) {
      spdlog::warn("award outbox: the advert SDK handed over receipt of award {} again; dropped",
                   signed_for->award);
    } else if (signed_for && signed_for->player == player &&
               signed_for->kind == AwardKindText(kind)) {
      award.id = signed_for->award;
      award.receipt = std::move(receipt);
    } else {
      spdlog::warn("award outbox: the advert SDK's receipt is not one for this award; dropped");
    }
  }
  if (award.id.empty()) {
    Result<std::string> id = platform::RandomHex(16);
    award.id = id.ok() ? std::move(id).value() : FallbackId(now);
  }
  award.player = std::move(player);
  award.kind = kind;
  award.source = std::move(source);
  award.at = now;
  AwardStore::Adding added = store_->Add(award, now);
  if (added.outcome == AwardStore::Added::kFull) unkept_.emplace(award.id, award);
  keeping_.push_back(Keeping{award.id, added.write, std::move(steps)});
  RunKept();  // a store in memory has kept it already
  return award.id;
}

void AwardOutbox::RunKept() {
  while (!keeping_.empty()) {
    Keeping& next = keeping_.front();
    const AwardStore::Kept kept = store_->KeptState(next.write);
    if (kept == AwardStore::Kept::kWriting) return;  // the later ones wait behind it
    Keeping ready = std::move(next);
    keeping_.pop_front();
    if (kept == AwardStore::Kept::kNotWritten) {
      spdlog::error(
          "award outbox: award {} could not be written; reported all the same, kept "
          "for this run only",
          ready.id);
    }
    if (ready.steps.credit) ready.steps.credit();
    if (const Award* award = Lookup(ready.id)) Report(*award);
    if (ready.steps.effect) ready.steps.effect();
  }
}

void AwardOutbox::WaitForWrites() {
  store_->Flush();
  RunKept();
}

const Award* AwardOutbox::Lookup(std::string_view award) const {
  if (const Award* kept = store_->Find(award)) return kept;
  auto it = unkept_.find(award);
  return it == unkept_.end() ? nullptr : &it->second;
}

void AwardOutbox::Report(const Award& award) {
  if (library_ && library_->failed_to_connect_to_server) {
    StartWebReport(award.id);
  } else {
    SendOverLink(award);
  }
}

void AwardOutbox::SendOverLink(const Award& award) {
  const AwardLink& link = CurrentLink();
  std::string id = award.id;
  link.send(award.kind, award.source, id, award.receipt);
  // Sent only when the link was up after the call (the message reconnects when
  // it finds the link down); otherwise it waits for the next connection.
  if (!link.ready()) return;
  uint64_t generation = link.generation();
  // Answers of a connection two back can no longer arrive: their turns go.
  std::erase_if(awaiting_update_, [&](const auto& entry) { return entry.second + 1 < generation; });
  sent_on_[id] = generation;
  awaiting_update_.emplace_back(id, generation);
}

void AwardOutbox::StartWebReport(const std::string& award) {
  StartTask(advert_completed(award));
}

platform::Task AwardOutbox::advert_completed(std::string award) {
  if (!library_) library_ = FindLibrary(engine());
  const Award* entry = Lookup(award);
  if (!library_ || !entry || entry->state != AwardState::kPending) co_return;
  const Player& player = Data::Instance().player;
  wire::Form form{{"player_id", library_->String("id").value_or("")},
                  {"audio", std::to_string(player.audio)},
                  {"video", std::to_string(player.video)},
                  {"type", std::string(AwardKindText(entry->kind))},
                  // Session binding, and the award's id so that a report repeated
                  // after a lost reply is counted once.
                  {"session", library_->session},
                  {"award", award}};
  // The advert network's receipt, which the back end checks before it credits.
  if (!entry->receipt.empty()) form.emplace_back("receipt", entry->receipt);
  posting_.insert(award);
  posted_with_[award] = library_->session;
  std::string url = engine().settings().web_base_url + std::string(kTicketPath);
  platform::WebResult reply = co_await engine().web().Post(url, std::move(form));
  posting_.erase(award);
  if (reply.connection_error) {
    retry("advert_completed", award);
    co_return;
  }
  if (reply.body == "success") {
    Settle(award, AwardState::kConfirmed);
  } else if (reply.body == kLimitReached) {
    spdlog::info("ticket report of award {}: above the period's maximum; not counted", award);
    Settle(award, AwardState::kRefused);
  } else if (reply.body == kReceiptRefused) {
    spdlog::warn("ticket report of award {}: its advert receipt was not taken; not counted", award);
    Settle(award, AwardState::kRefused);
  } else {
    // The local counters stay raised whatever the reply; the award waits for the
    // next sign-in to be reported again.
    spdlog::warn(
        "ticket report of award {}: the service answered \"{}\" (HTTP {}); kept for a later report",
        award, reply.body, reply.status);
  }
}

void AwardOutbox::retry(const std::string& function, const std::string& award) {
  if (!retries_.Restart2(*this, function, award))
    spdlog::debug("AwardOutbox.retry: no task named '{}'", function);
}

void AwardOutbox::Settle(const std::string& award, AwardState state) {
  if (!store_->Settle(award, state, engine().clock().utc_now())) unkept_.erase(award);
  sent_on_.erase(award);
  posted_with_.erase(award);
  // Its places in awaiting_update_ stay: each stands for an UPDATE the server
  // still sends (for a repeat too), and the later awards keep their turn.
}

void AwardOutbox::FixedUpdate() {
  RunKept();
  if (!library_) library_ = FindLibrary(engine());
  if (!library_) return;
  TakeConfirmations();
  ReportWaiting();
}

void AwardOutbox::TakeConfirmations() {
  for (const AwardLink::Answer& answer : CurrentLink().take_answers()) {
    if (!answer.award.empty()) {
      // A server that names awards names every one: no turn to keep.
      std::erase_if(awaiting_update_,
                    [&](const auto& entry) { return entry.first == answer.award; });
      Settle(answer.award, AwardState::kConfirmed);
      continue;
    }
    // A server that names no award answers the awards of a connection in the
    // order they went; those of a connection that is gone were never answered
    // and are sent again on the next one.
    while (!awaiting_update_.empty() && awaiting_update_.front().second < answer.generation) {
      awaiting_update_.pop_front();
    }
    if (awaiting_update_.empty() || awaiting_update_.front().second != answer.generation) {
      spdlog::debug("award outbox: a ticket update that answers no award of ours");
      continue;
    }
    std::string award = awaiting_update_.front().first;
    awaiting_update_.pop_front();
    Settle(award, AwardState::kConfirmed);  // nothing when it was settled already
  }
}

void AwardOutbox::ReportWaiting() {
  // Nearly every step finds nothing waiting: while the store holds no pending
  // award of anyone (as it stood at its last change), there is nothing to look at.
  if (unkept_.empty() && store_->revision() == none_pending_at_) return;
  std::string player = library_->String("id").value_or("");
  if (player.empty()) return;
  auto being_kept = [&](const std::string& id) {
    return std::any_of(keeping_.begin(), keeping_.end(),
                       [&](const Keeping& k) { return k.id == id; });
  };
  std::vector<std::string> waiting;
  for (const Award* award : store_->Pending(player)) {
    if (!being_kept(award->id)) waiting.push_back(award->id);
  }
  for (const auto& [id, award] : unkept_) {
    if (award.player == player && !being_kept(id)) waiting.push_back(id);
  }
  if (waiting.empty()) {
    const auto& all = store_->awards();
    if (unkept_.empty() && std::none_of(all.begin(), all.end(), [](const Award& a) {
          return a.state == AwardState::kPending;
        }))
      none_pending_at_ = store_->revision();
    return;
  }

  if (library_->failed_to_connect_to_server) {
    if (library_->session.empty()) return;
    for (const std::string& id : waiting) {
      auto tried = posted_with_.find(id);
      if (posting_.count(id) || (tried != posted_with_.end() && tried->second == library_->session))
        continue;
      StartWebReport(id);
    }
    return;
  }
  const AwardLink& link = CurrentLink();
  if (!link.ready()) return;
  for (const std::string& id : waiting) {
    auto sent = sent_on_.find(id);
    if (sent != sent_on_.end() && sent->second == link.generation()) continue;
    if (const Award* award = Lookup(id)) SendOverLink(*award);
  }
}

}  // namespace pd::ads
