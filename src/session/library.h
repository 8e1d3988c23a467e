// The shared session state: one surviving component (on the element "Library")
// that carries the mailbox flags through which game-server messages and web
// replies reach the screens, the sign-in results, the volumes, the string table
// and the colour table.
//
// A mailbox flag is set by a producer after it stored its data and taken down by
// the polling consumer before it acts. Flags are atomics with release/acquire
// order, and the consumer takes a flag with one exchange (Flag::Take), so the
// hand-over stays sound even if a producer runs on another thread: a raise that
// lands while the consumer is looking is either taken now or left for next time,
// never cleared unseen.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text_list.h"
#include "platform/component.h"

namespace pd::session {

// A bool mailbox flag: store with release, load with acquire.
class Flag {
 public:
  Flag(bool v = false) : v_(v) {}  // NOLINT: implicit on purpose, reads like a bool
  Flag(const Flag& o) : v_(o.get()) {}
  Flag& operator=(bool v) {
    v_.store(v, std::memory_order_release);
    return *this;
  }
  Flag& operator=(const Flag& o) { return *this = o.get(); }
  operator bool() const { return get(); }  // NOLINT
  bool get() const { return v_.load(std::memory_order_acquire); }
  // Takes the flag down and returns whether it was up, in one atomic step. Every
  // raise is seen by exactly one Take, however the producer's store falls
  // against it; reading and then clearing could wipe a raise made in between.
  bool Take() { return v_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> v_;
};

// Takes a positive mailbox value (a chat id) down to 0 and returns it, in one
// atomic step; 0 or below means "nothing posted": it is left as it is and 0 is
// returned.
inline int TakePositive(std::atomic<int>& mailbox) {
  int seen = mailbox.load(std::memory_order_acquire);
  while (seen > 0 && !mailbox.compare_exchange_weak(seen, 0, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
  }
  return seen > 0 ? seen : 0;
}

class Library : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Library";
  std::string_view type_name() const override { return kTypeName; }

  // The surviving instance; nullptr before the first one woke or after it went.
  static Library* libraryInstance;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  // The string table: reading a key that was never written has no value.
  std::optional<std::string> String(const std::string& key) const;

  Flag Maintenance = false;
  bool use_audio_mob = true;
  std::string debug_text;
  std::string current_chat_message = "0";
  Flag loading = false;
  Flag advert_playing = false;
  Flag video_finished = false;
  Flag failed_to_connect_to_server = false;
  Flag login = false;
  Flag login_fail = false;
  Flag versionMissmatchMain = false;
  Flag versionMissmatch = false;
  Flag device_error_main = false;
  Flag device_error = false;
  std::string liveVersion = "Live";
  std::string session;
  std::string hash;
  std::string ticket = "0";
  int FailSafe = 0;
  // What the title screen's forms held when the title scene was loaded again
  // (the e-mail addresses typed, by field name; never a password), and the
  // connection-failure notice it then shows: the reload of the sign-in's last
  // automatic restart must not come back to an empty form without a word.
  std::map<std::string, std::string> typed_fields;
  std::string title_notice;
  bool boost_changed = false;
  float volume_sound = 0.9f;
  float volume_music = 0.9f;
  Flag INACTIVITY_DISCONNECT = false;
  // The game link dropped and could not be brought back yet: the main menu shows
  // itself offline and the adverts and lists that need the server wait. Raised
  // and taken down on the main thread (the main menu's watch, the link).
  Flag link_offline = false;
  // An account deletion could not be sent: the link stayed down.
  Flag deletion_not_sent = false;
  bool characters_updated = false;
  Flag initial_data = false;
  std::atomic<int> chat_reported{0};
  Flag update_received = false;
  std::vector<double> leaderPrizes;
  // The three record lists the game server sends, each kept in one buffer.
  TextList leaderBoard;
  int leaderBoardMe = 0;
  Flag leaderBoardArrived = false;
  int total_winners = 0;
  Flag ticketBoardArrived = false;
  TextList ticketBoard;
  TextList chat_messages;
  Flag chat_messages_arrived = false;
  std::string chat_message;
  Flag chat_message_arrived = false;
  // Every single chat record, and every removed message id, received since the
  // poll last took them, oldest first (at most kChatBacklog of each, the newest
  // kept). The one-slot mailboxes keep only the newest value, so a message or a
  // removal overwritten by a second one before the poll ran would never reach the
  // screen; the poll takes these instead. Written and taken on the main thread:
  // the link's messages are dispatched there.
  static constexpr size_t kChatBacklog = 200;
  std::vector<std::string> chat_message_backlog;
  std::vector<int> chat_reported_backlog;
  std::vector<std::string> previousleaderBoard;
  Flag previousLeaderBoardArrived = false;
  Flag countdown_prize_timer = false;
  Flag account_delete = false;
  double total_gems = 0;
  double prizepool = 0;
  int winner_count = 0;
  std::map<std::string, std::string> strings;
  std::map<std::string, platform::Color> colors;
  bool updating_on_server = false;

  // The colour table's entries, in the order they are added.
  static const std::vector<std::pair<std::string, platform::Color>>& ColorTable();
};

// The surviving Library of the running engine: the component on the element
// named "Library" (found each time, as the controllers do), or nullptr.
Library* FindLibrary(platform::Engine& engine);

}  // namespace pd::session
