// The reference back end for the fuzz targets of its doors: an SQLite store in
// memory on a fixed clock, the service over it with the advert network's key, a
// player (id 1) with a live session that announced receipts, made once and made
// again every so many inputs so that what the inputs add (awards, chat,
// accounts) stays bounded. Inputs name the player's session, link token and id,
// and a valid audio receipt for the award "fuzzaward1", by placeholders of the
// same length, replaced before they are read (in UTF-8 text, and in the link's
// UTF-16 strings), so that seeds reach the answers a signed-in player gets.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "devserver/adnet/advert_network.h"
#include "devserver/doors/game_server.h"
#include "devserver/doors/web.h"
#include "devserver/service/service.h"
#include "devserver/sqlite/sqlite_store.h"
#include "devserver/sudoku/sudoku_generator.h"
#include "fuzz_support.h"
#include "wire/link_token.h"

namespace pd::fuzz {

// 64 characters each, as long as a session token and a link token.
inline constexpr std::string_view kSessionPlaceholder =
    "SESSION@SESSION@SESSION@SESSION@SESSION@SESSION@SESSION@SESSION@";
inline constexpr std::string_view kLinkTokenPlaceholder =
    "LINKTOKEN@LINKTOKEN@LINKTOKEN@LINKTOKEN@LINKTOKEN@LINKTOKEN@LINK";
// As long as the receipt it stands for: pdr1|fuzzaward1|1|audio|<10 digits>|<128 hex>.
inline const std::string kReceiptPlaceholder = "AUDIORECEIPT" + std::string(163 - 12, '@');
inline constexpr std::string_view kFuzzEmail = "fuzz@example.test";
inline constexpr std::string_view kFuzzPassword = "fuzz-password";

class FuzzBackend {
 public:
  // Made again after this many inputs.
  static constexpr int kInputsPerBackend = 4096;

  // The back end for the next input.
  static FuzzBackend& Next() {
    static std::unique_ptr<FuzzBackend> current;
    static int inputs = 0;
    if (!current || ++inputs >= kInputsPerBackend) {
      current.reset();
      current = std::make_unique<FuzzBackend>();
      inputs = 0;
    }
    return *current;
  }

  FuzzBackend() {
    devserver::store::StoreOptions o;
    o.file = ":memory:";
    o.clock = [] { return devserver::draw::UtcTimePoint(std::chrono::seconds(1797933600)); };
    o.minimum_password_cost = true;
    o.random = devserver::sudoku::SeededRandomBelow(7);
    o.puzzle_random = devserver::sudoku::SeededRandomBelow(7);
    auto opened = devserver::sqlite::SqliteStore::Open(o);
    Check(opened.ok(), "the fuzz store opens");
    db_ = std::move(opened).value();
    auto network = devserver::adnet::AdvertNetworkKey::Random();
    Check(network.ok(), "the advert network's key is made");
    network_.emplace(std::move(network).value());
    service_ = std::make_unique<devserver::service::Service>(*db_, settings_);
    service_->set_advert_network(&*network_);
    Check(db_->Register("Fuzz", kFuzzPassword, kFuzzEmail, "")
                  .value_or(devserver::store::RegisterOutcome::kInvalid) ==
              devserver::store::RegisterOutcome::kOk,
          "the fuzz player registers");
    player_id_ = db_->FindPlayerByEmail(kFuzzEmail).value()->id;
    session_ = db_->CreateSession(player_id_, /*receipts=*/true).value();
    receipt_ = network_->Sign("fuzzaward1", std::to_string(player_id_), "audio",
                              devserver::draw::EpochSeconds(db_->Now()));
    Check(receipt_.size() == kReceiptPlaceholder.size(), "the receipt fills its placeholder");
  }

  // The doors over the service, never started: what they send goes nowhere,
  // and what they read is what is tested.
  devserver::doors::GameServer& game() {
    if (!game_) {
      devserver::doors::GameServerOptions o;
      o.threads = 1;
      game_ = std::make_unique<devserver::doors::GameServer>(*service_, o);
    }
    return *game_;
  }
  devserver::doors::WebService& web() {
    if (!web_) web_ = std::make_unique<devserver::doors::WebService>(*service_);
    return *web_;
  }

  devserver::store::Store& db() { return *db_; }
  devserver::service::Service& service() { return *service_; }
  devserver::service::SettingsStore& settings() { return settings_; }
  int64_t player_id() const { return player_id_; }

  // `text` with the placeholders replaced by the player's own.
  std::string Fill(std::string_view text) const {
    std::string out(text);
    Replace(out, kSessionPlaceholder, session_);
    Replace(out, kLinkTokenPlaceholder, wire::LinkToken(session_));
    Replace(out, kReceiptPlaceholder, receipt_);
    Replace(out, "@PLAYER@", std::to_string(player_id_));
    return out;
  }
  // The same in a link payload, whose strings are UTF-16 (the placeholders and
  // their values are ASCII of one length: the strings' counts stay right).
  std::string FillUtf16(std::string_view payload) const {
    std::string out(payload);
    Replace(out, Utf16(kSessionPlaceholder), Utf16(session_));
    Replace(out, Utf16(kLinkTokenPlaceholder), Utf16(wire::LinkToken(session_)));
    Replace(out, Utf16(kReceiptPlaceholder), Utf16(receipt_));
    return out;
  }

 private:
  static std::string Utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }
  static void Replace(std::string& s, std::string_view what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
      s.replace(at, what.size(), with);
  }

  std::unique_ptr<devserver::store::Store> db_;
  devserver::service::SettingsStore settings_;
  std::optional<devserver::adnet::AdvertNetworkKey> network_;
  std::unique_ptr<devserver::service::Service> service_;
  std::unique_ptr<devserver::doors::GameServer> game_;  // before the service goes
  std::unique_ptr<devserver::doors::WebService> web_;
  int64_t player_id_ = 0;
  std::string session_;
  std::string receipt_;
};

}  // namespace pd::fuzz
