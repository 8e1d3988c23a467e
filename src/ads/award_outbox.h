// The award outbox: every advert award goes through it. It keeps the award
// (AwardStore, in the data folder) before anything else happens: the store's
// writer thread writes it, and only once it is in the file do the award's steps
// run, in their order: the counters and the display (the caller's credit), the
// report over the channel in use (the game-server message, or the ticket post
// after a failed connection), then the reward effect. So the frame never waits
// for the disk, and a process killed at any moment has either shown and reported
// nothing, or kept the award for the next run to report. It settles an award
// when a server confirms: the UPDATE that answers it on the game server, or
// "success" from the ticket endpoint. Awards not yet confirmed are reported
// again, with the same id, once a new connection knows the player, and at the
// next start over whichever channel is up.
//
// A component on the surviving element "Library", so that it, its report tasks
// and its memory of what was sent where outlive scene changes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ads/award_store.h"
#include "platform/component.h"
#include "session/retry.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::ads {

// What the outbox needs of the game-server link. Production forwards to
// NetworkingManager::Instance(); tests without a game server script it.
struct AwardLink {
  // Sends, for an audio award, ADVERT_COMPLETED with `source` ("audiomob",
  // "odeeo") or, for a video award, ADVERT_COMPLETED_VIDEO, each carrying
  // `award` and its `receipt` (when it has one); reconnects as those messages do
  // when the link is down.
  std::function<void(AwardKind kind, const std::string& source, const std::string& award,
                     const std::string& receipt)>
      send;
  // The link is up and the server knows the player on it.
  std::function<bool()> ready;
  // Which connection is up (see NetworkingManager::link_generation).
  std::function<uint64_t()> generation;
  // The UPDATE messages received since the last call: the award each names
  // (empty when the server names none) and the connection it came on.
  struct Answer {
    std::string award;
    uint64_t generation = 0;
  };
  std::function<std::vector<Answer>()> take_answers;
};

class AwardOutbox : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "AwardOutbox";
  std::string_view type_name() const override { return kTypeName; }
  AwardOutbox();

  // The outbox of `engine`: the component on "Library", added there at first
  // use. nullptr (logged) when there is no "Library".
  static AwardOutbox* Find(platform::Engine& engine);
  // The link in use; nullopt restores the production link.
  static void SetLinkForTest(std::optional<AwardLink> link);

  // Opens the store ("award_outbox.json" in the data folder).
  void Awake() override;
  // Settles what the server confirmed, then reports again what waits.
  void FixedUpdate() override;

  // What an award does once it is kept, besides its report: `credit` first (the
  // counters and the display), `effect` last (the gem). Either may be empty.
  struct Steps {
    std::function<void()> credit;
    std::function<void()> effect;
  };
  // Records one award of the signed-in player and hands its write over; once it
  // is in the file (at this call for a store in memory, else at a later fixed
  // step) runs `steps.credit`, reports it over the channel in use and runs
  // `steps.effect`. A write that fails, or a full outbox, does not hold the
  // award back: it is reported all the same, kept in memory only (logged).
  // Returns its id ("" when there is no signed-in player: then nothing is
  // recorded or reported, logged, and the steps run at once as before).
  // `receipt`: the advert network's receipt of the reward, when the SDK gave
  // one; the award then takes the id the receipt names, is kept with it and its
  // reports carry it. A receipt for another player or kind of advert is dropped
  // (logged).
  std::string Record(AwardKind kind, std::string source, Steps steps = {},
                     std::string receipt = {});
  // Waits until the store's writes have finished and runs the steps of the
  // awards they kept (tests and benchmarks; the frame never waits).
  void WaitForWrites();

  // The ticket post of one award ("/rodorEZ_ticket.php"), with the counters as
  // they are when the form is built. A connection error restarts it at once, as
  // often as it happens; "success" confirms the award.
  platform::Task advert_completed(std::string award);
  // Retry by name: "advert_completed" with the award it reports. Other names are
  // ignored.
  void retry(const std::string& function, const std::string& award);

  const AwardStore& store() const { return *store_; }

 private:
  // The award `id`, kept in the store or (outbox full) in memory only.
  const Award* Lookup(std::string_view id) const;
  void Report(const Award& award);
  void SendOverLink(const Award& award);
  void StartWebReport(const std::string& award);
  // Runs the steps of the awards whose writes have finished, oldest first.
  void RunKept();
  void TakeConfirmations();
  void ReportWaiting();
  void Settle(const std::string& award, AwardState state);

  session::Library* library_ = nullptr;
  std::unique_ptr<AwardStore> store_;
  // Awards reported while the store was full: kept for this run only.
  std::map<std::string, Award, std::less<>> unkept_;
  // The store's revision at which it held no pending award at all.
  uint64_t none_pending_at_ = ~uint64_t{0};
  // Awards whose write is under way, oldest first: nothing of them has happened
  // yet, and they are not reported until it lands.
  struct Keeping {
    std::string id;
    AwardStore::Write write = 0;
    Steps steps;
  };
  std::deque<Keeping> keeping_;
  session::RetryTable retries_;
  // Game server: the connection each award last went out on, and the awards of
  // the current connection in the order they went, each waiting for its UPDATE.
  std::map<std::string, uint64_t, std::less<>> sent_on_;
  std::deque<std::pair<std::string, uint64_t>> awaiting_update_;
  // Web: the awards being posted now, and the session each was last posted with
  // (a reply other than a confirmation is tried again only under a new sign-in).
  std::set<std::string, std::less<>> posting_;
  std::map<std::string, std::string, std::less<>> posted_with_;
};

}  // namespace pd::ads
