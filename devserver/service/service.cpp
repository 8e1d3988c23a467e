/*
 * Answers client requests from the web and the game link: it checks who is asking, applies
 * settings and limits, calls the store and turns the outcome into the reply the client parses. Web
 * requests name a player by id or e-mail address and prove it with a session; the link uses a link
 * token. Refusals are ordinary values inside a Result, while a store failure returns early as its
 * error. AwardAdvert, RemoveAccount and the calls that take a bare player id do no such check
 * themselves, so their callers must have done it.
 */
#include "devserver/service/service.h"
#include "devserver/store/registration.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "devserver/common/client_address.h"
#include "devserver/common/metrics.h"
#include "devserver/fanout/redis_limits.h"
#include "wire/award_id.h"
#include "wire/form.h"
#include "wire/payload.h"

namespace pd::devserver::service {

using namespace pd::devserver::store;
using namespace pd::devserver::fanout;
using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
namespace {

std::string Num(int64_t v) {
  return std::to_string(v);
}

// E-mail addresses match without regard to ASCII case in the store, and so in the throttle.
std::string EmailKey(std::string_view email) {
  // Trims and lowers A to Z alone, leaving other bytes as they are, so " Bob" and "bob" share one
  // count and cannot be used as two.
  std::string key(TrimSpace(email));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

// Every key of the sign-in record on every outcome, "id:" before "ref_id:" and
// "geo:" before "boost_geo:", because the client finds a key by plain search.
struct SignInRecord {
  std::string response;
  // Stays empty unless the sign-in succeeds with the right version and outside maintenance.
  std::string session;
  // Stays 0 until the password has been accepted, as does ref_id.
  int64_t id = 0;
  bool maintenance = false;
  // The verdict "correct" or "wrong"; the version number itself goes in vnumber.
  std::string version;
  std::string vnumber;
  std::string geo;
  int64_t max_audio = 0;
  int64_t max_video = 0;
  int64_t ref_id = 0;
  std::string boost_country;
  int64_t boost = 0;

  // Nothing is escaped here, so a value that held '|' would break the record for the client.
  // "hash:" has no value, and the vpn, proxy, tor and relay flags are fixed at 0; they are sent
  // because the client looks for the keys.
  std::string Text() const {
    return "response:" + response + "|session:" + session + "|hash:" + "|id:" + Num(id) +
           "|maintenance:" + (maintenance ? "1" : "0") + "|version:" + version +
           "|vnumber:" + vnumber + "|geo:" + geo +
           "|vpn:0|proxy:0|tor:0|relay:0|max_audio:" + Num(max_audio) +
           "|max_video:" + Num(max_video) + "|ref_id:" + Num(ref_id) +
           "|boost_geo:" + boost_country + "#" + Num(boost);
  }
};

// A null `p` gives an empty name and zeros for the player's own fields, which is how a refused
// request is answered together with id 0.
std::string DataRecord(int64_t id, const PlayerRow* p, const Counters& c, int64_t prize,
                       bool device_problem) {
  // The client stores "displayname:" as it stands (it decodes only list and chat
  // records), so the name goes unencoded; registration keeps the reply's
  // separators and the key colon out of names.
  return "id:" + Num(id) + "|displayname:" + (p ? p->display_name : std::string()) +
         "|ref_code:" + Num(p ? p->ref_code : 0) + "|audio:" + Num(c.audio) +
         "|video:" + Num(c.video) + "|tickets:" + Num(c.tickets) +
         "|first_login:" + Num(c.first_login) + "|easy:" + Num(c.easy) +
         "|medium:" + Num(c.medium) + "|hard:" + Num(c.hard) +
         "|referrals:" + Num(p ? p->referrals : 0) +
         "|referral_t:" + Num(p ? p->referral_tickets : 0) + "|prize_money:" + Num(prize) +
         "|device_problem:" + (device_problem ? "1" : "0");
}

// A list reply never goes out empty: the client takes an empty body for a lost
// connection and asks again at once, for ever.
std::string JoinList(const std::vector<std::string>& records) {
  if (records.empty()) return ";";
  std::string out;
  // Each record is closed by ';', the last one too: "a" and "b" give "a;b;".
  for (const auto& r : records) out += r + ";";
  return out;
}

}  // namespace

// A malformed id, an id below 1 and a session of someone else all give the same empty value; an
// error means that the store failed. The id is parsed first, so a malformed one costs no store
// call.
Result<std::optional<int64_t>> Service::Authorise(std::string_view player_id,
                                                  std::string_view session) {
  auto id = ParseInteger(player_id);
  if (!id || *id <= 0) return std::optional<int64_t>();
  PD_TRY_ASSIGN(bool theirs, db_.SessionBelongsTo(session, *id));
  if (!theirs) return std::optional<int64_t>();
  return id;
}

Service::Service(Store& db, SettingsStore& settings, AbuseLimits limits)
    : db_(db),
      settings_(settings),
      limits_(limits),
      signin_per_email_(limits.signin_per_email),
      signin_per_address_(limits.signin_per_address),
      signin_per_address_email_(limits.signin_per_address_email),
      good_signins_(limits.good_signin_keep),
      register_per_address_(limits.register_per_address) {}

// The checks run from cheap to costly: limits, account, password, then country and launch state.
// Each outcome short of a store failure returns the full record, with the settings already filled
// in. A right password from the wrong country gets the id and ref_id but no session.
Result<std::string> Service::SignIn(std::string_view email, std::string_view password,
                                    std::string_view version, std::string_view address,
                                    bool receipts) {
  // One copy for the whole call, so the reply does not mix old and new settings if they change
  // meanwhile.
  ServiceSettings s = settings_.Get();
  SignInRecord r;
  r.geo = s.detected_country;
  r.max_audio = s.max_audio;
  r.max_video = s.max_video;
  r.boost_country = s.allowed_country;
  r.boost = s.boost_audiomob;
  r.vnumber = s.app_version;
  // Compared as text, so the client's version must equal the setting exactly.
  r.version = (s.force_wrong_version || version != s.app_version) ? "wrong" : "correct";
  r.maintenance = s.maintenance;
  // First, so that a guesser costs no look-up and no hash; the wait is in the log.
  const std::string email_key = EmailKey(email);
  const std::string client = AddressKey(address);
  // The same key serves the pair's throttle and good_signins_, so both mean the same account and
  // the same address group.
  const std::string pair = email_key + '\n' + client;
  std::optional<std::chrono::seconds> wait;
  // Without a client address there is nothing to count by, so the two address limits are skipped
  // and the per-e-mail limit applies on its own.
  if (!address.empty()) {
    // The limits run in turn and stop at the first refusal. An attempt refused here is therefore
    // not put to the e-mail limits, and a flood from one address does not go on using up the
    // account's allowance.
    wait = Limit(signin_per_address_, "signin_address", client);
    if (wait)
      common::Metrics::Global().Count("prizedraw_throttled_total", {{"limit", "signin_address"}});
  }
  if (!wait && !address.empty()) {
    wait = Limit(signin_per_address_email_, "signin_address_email", pair);
    if (wait) {
      common::Metrics::Global().Count("prizedraw_throttled_total",
                                      {{"limit", "signin_address_email"}});
    }
  }
  // Guesses from elsewhere do not lock the owner out where the owner signs in.
  if (!wait && (address.empty() || !good_signins_.Contains(pair))) {
    // Runs before the account look-up, so addresses with no account are counted as well. A pair
    // with a recent good sign-in skips this limit but has already passed the pair's own limit
    // above.
    wait = Limit(signin_per_email_, "signin_email", email_key);
    if (wait)
      common::Metrics::Global().Count("prizedraw_throttled_total", {{"limit", "signin_email"}});
  }
  if (wait) {
    // The e-mail text comes from the client: it is cut to 254 bytes to bound the line, and {:?}
    // prints it quoted with control characters escaped.
    log_.Warn("sign-in throttled",
              "web: sign-in for {:?} from {} refused: too many attempts; {} s to wait",
              std::string(email.substr(0, 254)), address, wait->count());
    r.response = std::string(kTooManyAttempts);
    return r.Text();
  }
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, db_.FindPlayerByEmail(email));
  if (!player) {
    log_.Info("sign-in failed", "web: sign-in for {:?} from {} failed: no such account",
              std::string(email.substr(0, 254)), address);
    r.response = "Email Not Registered";
    return r.Text();
  }
  PD_TRY_ASSIGN(bool password_ok, db_.CheckPassword(player->id, password));
  if (!password_ok) {
    log_.Warn("sign-in failed", "web: sign-in of player {} from {} failed: wrong password",
              player->id, address);
    r.response = "Username or Password Incorrect";
    return r.Text();
  }
  // Noted as soon as the password is right, before the country and launch checks, so a sign-in
  // that those turn away still lifts the per-e-mail limit for this pair.
  if (!address.empty()) good_signins_.Note(pair);
  r.id = player->id;
  r.ref_id = player->ref_code;
  if (s.detected_country != s.allowed_country) {
    r.response = "wrong geo";
  } else if (s.not_live) {
    r.response = "Coming Soon";
  } else {
    r.response = "loginSuccessFul";
    // A session only when the client will go on to the main scene with it.
    if (r.version == "correct" && !r.maintenance) {
      // `receipts` is handed over with the session, so Ticket later asks the store about it by
      // session and does not depend on what each report claims. If this call fails, the whole
      // reply is lost to the error, although the password was right.
      PD_TRY_ASSIGN(r.session, db_.CreateSession(player->id, receipts));
    }
  }
  spdlog::info("web: sign-in of player {}: {}", player->id, r.response);
  return r.Text();
}

Result<std::string> Service::Register(std::string_view username, std::string_view password,
                                      std::string_view email, std::string_view code,
                                      std::string_view address) {
  // The form's own faults first: they cost nothing and make no account.
  RegisterOutcome valid = ValidateRegistration(username, password, email);
  // Counts bytes, not characters: with the default of 8, four letters of two UTF-8 bytes each are
  // enough.
  if (valid == RegisterOutcome::kOk && password.size() < limits_.min_password_bytes) {
    return std::string(kPasswordTooShort);
  }
  // Only a form that passed the checks above uses up an attempt, and it does so whatever the store
  // then answers, a taken name included. A form with a fault skips the limit and gets its reply
  // from the outcome of the store's Register.
  if (valid == RegisterOutcome::kOk && !address.empty()) {
    if (auto wait = Limit(register_per_address_, "registration_address", AddressKey(address))) {
      common::Metrics::Global().Count("prizedraw_throttled_total",
                                      {{"limit", "registration_address"}});
      log_.Warn("registration throttled",
                "web: registration from {} refused: too many; {} s to wait", address,
                wait->count());
      return std::string(kTooManyRegistrations);
    }
  }
  PD_TRY_ASSIGN(RegisterOutcome outcome, db_.Register(username, password, email, code));
  switch (outcome) {
    case RegisterOutcome::kOk:
      return std::string("Registration Successful, you can now login.");
    case RegisterOutcome::kNameTaken:
      return std::string("Display Name Taken.");
    case RegisterOutcome::kEmailTaken:
      return std::string("Email already registered");
    case RegisterOutcome::kBadEmail:
      return std::string("Please enter a valid email");
    case RegisterOutcome::kPasswordIsName:
      return std::string("Password cannot equal Username");
    case RegisterOutcome::kInvalid:
      return std::string("Invalid details");
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new outcome lacks a reply.
  return Fail("registration: unknown outcome");
}

// An unknown e-mail address and a session of another player get the same reply. For the rightful
// player the request also writes: it binds the device and marks the first login.
Result<std::string> Service::PlayerDataReply(std::string_view email, std::string_view device_id,
                                             std::string_view session) {
  ServiceSettings s = settings_.Get();
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, db_.FindPlayerByEmail(email));
  bool theirs = false;
  if (player) {
    PD_TRY_ASSIGN(theirs, db_.SessionBelongsTo(session, player->id));
  }
  // "id:" 0 sends the client back to the title screen.
  if (!theirs) {
    spdlog::warn("web: data request refused: session does not belong to the player");
    return DataRecord(0, nullptr, Counters{}, s.prize_money, false);
  }
  PD_TRY_ASSIGN(DeviceOutcome device, db_.BindDevice(device_id, player->id));
  // A refused device is not an error: the client gets its usual data with device_problem:1.
  const bool refused = device == DeviceOutcome::kRefused;
  PD_TRY_ASSIGN(Counters c, db_.GetCounters(player->id));
  // Marked after the counters were read, and `c` is not updated, so this reply still tells the
  // client first_login:0. On a refused device the mark is left unset, so a later request from an
  // accepted device still sees the first login.
  if (!refused && c.first_login == 0) PD_TRY(db_.MarkFirstLoginSeen(player->id));
  if (refused) spdlog::warn("web: device of player {} belongs to another player", player->id);
  return DataRecord(player->id, &*player, c, s.prize_money, refused);
}

Result<std::string> Service::LeaderboardReply() {
  PD_TRY_ASSIGN(auto records, LeaderboardRecords());
  return JoinList(records);
}

Result<std::string> Service::ResultsReply() {
  PD_TRY_ASSIGN(auto records, ResultsRecords());
  return JoinList(records);
}

Result<std::string> Service::FetchSudokuReply() {
  PD_TRY_ASSIGN(auto puzzles, db_.PeriodPuzzles());
  // The store must give the puzzles in the order easy, medium, hard, since the labels go by index.
  return "Easy:" + GridToList(puzzles[0].givens) + "|Medium:" + GridToList(puzzles[1].givens) +
         "|Hard:" + GridToList(puzzles[2].givens);
}

Result<std::string> Service::SubmitSudoku(std::string_view difficulty, std::string_view player_id,
                                          const std::vector<std::string>& cells,
                                          std::string_view session) {
  PD_TRY_ASSIGN(std::optional<int64_t> id, Authorise(player_id, session));
  if (!id) return std::string(kSessionError);
  auto d = ParseDifficulty(difficulty);
  // 81 is nine rows of nine; the loop and the grid below rely on this check.
  if (!d || cells.size() != 81) return std::string(kBadRequest);
  Grid grid{};
  for (size_t i = 0; i < 81; ++i) {
    auto v = ParseInteger(cells[i]);
    // A cell that is no number from 0 to 9 is answered as a wrong solution, not as a bad request.
    // A 0 passes here and is left to the store to judge.
    if (!v || *v < 0 || *v > 9) return std::string("wrong");
    grid[i] = static_cast<int>(*v);
  }
  PD_TRY_ASSIGN(SubmitOutcome outcome, db_.SubmitPuzzle(*id, *d, grid));
  switch (outcome) {
    case SubmitOutcome::kCorrect:
      return std::string("correct");
    case SubmitOutcome::kWrong:
      return std::string("wrong");
    case SubmitOutcome::kAlreadySolved:
      return std::string("already solved");
  }
  return Fail("puzzle submission: unknown outcome");
}

Result<std::string> Service::Ticket(std::string_view player_id, std::string_view type,
                                    std::string_view session, std::string_view award,
                                    std::string_view receipt) {
  PD_TRY_ASSIGN(std::optional<int64_t> id, Authorise(player_id, session));
  if (!id) return std::string(kSessionError);
  // Left without a value on purpose of the branches below: each one sets it or returns.
  AdvertKind kind;
  if (type == "audio") {
    kind = AdvertKind::kAudio;
  } else if (type == "video") {
    kind = AdvertKind::kVideo;
  } else {
    return std::string(kBadRequest);
  }
  // Asked by session, so a client that signed in as sending receipts cannot leave one out of a
  // single report.
  PD_TRY_ASSIGN(bool receipts, db_.SessionSendsReceipts(session));
  PD_TRY_ASSIGN(std::optional<AdvertAward> awarded,
                AwardAdvert(*id, kind, award, receipt, receipts));
  if (!awarded) return std::string(kBadRequest);
  // Must come before the outcome is looked at: a refused receipt also carries kLimitReached and
  // would otherwise be reported as the period's maximum.
  if (awarded->receipt_refused) return std::string(kReceiptRefused);
  // A repeat of a counted award is confirmed again, so that the client stops
  // reporting it; it pays nothing.
  return awarded->outcome == AwardOutcome::kLimitReached ? std::string(kLimitReached)
                                                         : std::string("success");
}

// An empty optional means a malformed award id; otherwise the result carries the outcome and the
// player's tickets. The receipt is checked before the store is asked to count anything, so a
// refused one changes no counter.
Result<std::optional<Service::AdvertAward>> Service::AwardAdvert(int64_t player_id, AdvertKind kind,
                                                                 std::string_view award,
                                                                 std::string_view receipt,
                                                                 bool receipts) {
  // No id: a client that sends none, whose every report counts.
  if (!award.empty() && !wire::IsAwardId(award)) {
    spdlog::warn("player {}: an advert award with a malformed id refused", player_id);
    return std::optional<AdvertAward>();
  }
  // A receipt is required when the session promised them, and one that is sent is checked even if
  // it was not promised. Only a client that neither promised nor sent one skips the check.
  if (receipts || !receipt.empty()) {
    // Stays empty when the receipt holds; the chain below stops at the first fault and puts its
    // reason here for the log.
    std::string why;
    const std::string_view kind_text = kind == AdvertKind::kAudio ? "audio" : "video";
    if (receipt.empty()) {
      why = "it has no receipt";
    } else if (!network_) {
      // Without a network key no receipt can be verified, so it is refused and not waved through.
      why = "no advert network key checks receipts here";
    } else if (adnet::ReceiptCheck check = adnet::CheckReceipt(network_->public_key(), receipt,
                                                               award, std::to_string(player_id),
                                                               kind_text, EpochSeconds(db_.Now()));
               check != adnet::ReceiptCheck::kValid) {
      why = "its receipt is " + std::string(adnet::ReceiptCheckText(check));
    }
    if (!why.empty()) {
      log_.Warn("award receipt refused", "player {}: {} advert award {:?} not credited: {}",
                player_id, kind_text, std::string(award.substr(0, 64)), why);
      // Read so that the caller still has the present ticket count to show, though nothing was
      // added.
      PD_TRY_ASSIGN(Counters c, db_.GetCounters(player_id));
      return std::optional<AdvertAward>(AdvertAward{AwardOutcome::kLimitReached, c.tickets, true});
    }
  }
  ServiceSettings s = settings_.Get();
  int64_t maximum = kind == AdvertKind::kAudio ? s.max_audio : s.max_video;
  AdvertAward out;
  // The store fills out.tickets through the reference. It also gets the award id, by which a
  // repeated report comes back as kAlreadyCounted.
  PD_TRY_ASSIGN(out.outcome, db_.AwardAdvert(player_id, kind, maximum, out.tickets, award));
  if (out.outcome == AwardOutcome::kLimitReached) {
    spdlog::info("player {}: {} advert above the period maximum not counted", player_id,
                 kind == AdvertKind::kAudio ? "audio" : "video");
  } else if (out.outcome == AwardOutcome::kAlreadyCounted) {
    spdlog::info("player {}: award {} reported again; counted once", player_id, award);
  }
  return std::optional<AdvertAward>(out);
}

Result<bool> Service::LinkSendsReceipts(std::string_view link_token) {
  return db_.LinkSendsReceipts(link_token);
}

Result<std::string> Service::AdvertNetworkReceipt(std::string_view player, std::string_view kind) {
  auto id = ParseInteger(player);
  // The kind must be one of the two words that AwardAdvert later checks the receipt against.
  if (!network_ || !id || *id <= 0 || (kind != "audio" && kind != "video"))
    return std::string(kBadRequest);
  // The network's own id for the reward; the client keeps its award under it.
  uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits for each of the 16 bytes and the closing zero: 33 characters.
  char award[2 * sizeof bytes + 1];
  sodium_bin2hex(award, sizeof award, bytes, sizeof bytes);
  // Signs the number printed again and not the text received: "+7" becomes "7", the form in which
  // AwardAdvert passes the player to CheckReceipt.
  return network_->Sign(award, std::to_string(*id), kind, EpochSeconds(db_.Now()));
}

// The award string is written only when there is one, so the reader must allow for a payload that
// ends after the number. The cast narrows to 32 bits, so the ticket count must fit in them.
std::vector<uint8_t> Service::UpdatePayload(int64_t tickets, std::string_view award) {
  wire::PayloadWriter w;
  w.WriteInt32(static_cast<int32_t>(tickets));
  if (!award.empty()) w.WriteString(std::string(award));
  return w.bytes();
}

// The link's counterpart of Authorise: an unknown account and a token of another player give the
// same empty value.
Result<std::optional<int64_t>> Service::LinkPlayer(std::string_view email,
                                                   std::string_view link_token) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, db_.FindPlayerByEmail(email));
  if (!player) return std::optional<int64_t>();
  PD_TRY_ASSIGN(bool theirs, db_.LinkTokenBelongsTo(link_token, player->id));
  if (!theirs) return std::optional<int64_t>();
  return std::optional<int64_t>(player->id);
}

Result<DeviceOutcome> Service::BindDevice(std::string_view device_id, int64_t player_id) {
  return db_.BindDevice(device_id, player_id);
}

Result<void> Service::NoteLinkChecks(std::string_view link_token, int64_t player_id,
                                     const std::optional<LinkChecks>& passed) {
  return db_.NoteLinkChecks(link_token, player_id, passed);
}

Result<std::optional<LinkChecks>> Service::LinkChecksOf(std::string_view link_token,
                                                        int64_t player_id) {
  return db_.LinkChecksOf(link_token, player_id);
}

// Takes the id as already checked, for instance by LinkPlayer. An empty value means that the
// account no longer exists.
Result<std::optional<Service::PlayerData>> Service::LinkPlayerData(int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, db_.FindPlayerById(player_id));
  if (!player) return std::optional<PlayerData>();
  PD_TRY_ASSIGN(Counters counters, db_.GetCounters(player_id));
  return std::optional<PlayerData>(PlayerData{std::move(*player), counters});
}

Result<void> Service::MarkFirstLoginSeen(int64_t player_id) {
  return db_.MarkFirstLoginSeen(player_id);
}

// An empty refusal is the sign of success, and player_id is 0 whenever there is one. The session
// is checked before the password, so only someone holding the account's session gets to try
// passwords here, and only they see "incorrect password".
Result<Service::AccountCheck> Service::CheckAccount(std::string_view email,
                                                    std::string_view session,
                                                    std::string_view password) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, db_.FindPlayerByEmail(email));
  if (!player) return AccountCheck{0, std::string(kSessionError)};
  PD_TRY_ASSIGN(bool theirs, db_.SessionBelongsTo(session, player->id));
  if (!theirs) return AccountCheck{0, std::string(kSessionError)};
  PD_TRY_ASSIGN(bool password_ok, db_.CheckPassword(player->id, password));
  if (!password_ok) return AccountCheck{0, "incorrect password"};
  return AccountCheck{player->id, ""};
}

Result<std::string> Service::PasswordCheck(std::string_view email, std::string_view session,
                                           std::string_view password) {
  PD_TRY_ASSIGN(AccountCheck check, CheckAccount(email, session, password));
  if (!check.refusal.empty()) return check.refusal;
  // Leaves the mark on the session that DeleteCheckedAccount looks for when the deletion itself
  // arrives over the game link.
  PD_TRY(db_.MarkDeleteConfirmed(session));
  return std::string("success");
}

Result<std::string> Service::DeleteAccount(std::string_view email, std::string_view session,
                                           std::string_view password) {
  // Checks the password in the same request, so this path needs no mark from PasswordCheck.
  PD_TRY_ASSIGN(AccountCheck check, CheckAccount(email, session, password));
  if (!check.refusal.empty()) return check.refusal;
  PD_TRY_ASSIGN(bool deleted, RemoveAccount(check.player_id));
  // Gone between the check and the deletion: a concurrent deletion won.
  if (!deleted) return std::string(kBadRequest);
  spdlog::info("web: account of player {} deleted", check.player_id);
  return std::string("success");
}

Result<LinkDeletion> Service::DeleteCheckedAccount(int64_t player_id, std::string_view link_token) {
  // The password was checked over the web just before; without that check the
  // message alone deletes nothing. The link names the session by its link token.
  PD_TRY_ASSIGN(bool confirmed, db_.DeleteConfirmedOnLink(link_token, player_id));
  if (!confirmed) return LinkDeletion::kNotChecked;
  PD_TRY_ASSIGN(bool deleted, RemoveAccount(player_id));
  // The check held, but the account was gone by the time of the removal.
  if (!deleted) return LinkDeletion::kNoAccount;
  spdlog::info("game: account of player {} deleted", player_id);
  return LinkDeletion::kDeleted;
}

// Shared by the web and link deletions, which must have checked the password. The store removes
// the account first and returns the ids of messages that players may still have on screen, at most
// a feed's worth being asked for; no list at all means no such account, and then nobody is told
// anything.
Result<bool> Service::RemoveAccount(int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<std::vector<int64_t>> shown,
                db_.RemovePlayer(player_id, settings_.Get().chat_feed_size));
  if (!shown) return false;
  // Every process's players drop the messages and the account's connections.
  ChatFanout* fanout = fanout_.load(std::memory_order_acquire);
  // The fan-out pointer was loaded once above, so all notices of this removal take the same route.
  // Without a fan-out they are delivered directly by this process.
  for (int64_t id : *shown) {
    if (fanout)
      fanout->Deleted(id);
    else
      DeliverDeleted(id);
  }
  if (fanout)
    fanout->AccountDeleted(player_id);
  else
    DeliverAccountDeleted(player_id);
  return true;
}

Result<std::vector<std::string>> Service::LeaderboardRecords() {
  PD_TRY_ASSIGN(std::vector<LeaderRow> rows, db_.Leaderboard(settings_.Get().leaderboard_size));
  std::vector<std::string> out;
  // The name is encoded so that a '#' or ';' in it is not taken for a separator: 12 tickets for
  // "A#B" give "12#A%23B".
  for (const auto& r : rows) out.push_back(Num(r.tickets) + "#" + wire::UrlEncode(r.name));
  return out;
}

Result<std::vector<std::string>> Service::ResultsRecords() {
  PD_TRY_ASSIGN(std::vector<DrawResult> results, db_.Results(settings_.Get().results_size));
  std::vector<std::string> out;
  // With a prize of 50 won on 12 tickets by Ann, the record reads
  // date#£50#12#Ann#0#seed#commitment#period. The fifth field is 1 when winner_id is 0, that is,
  // when nobody won.
  for (const auto& r : results) {
    // Shown: the draw's date first, the prize third; a draw without tickets has
    // no winner and stays hidden.
    // After the five fields the client reads: the draw's seed, its commitment
    // and its period, so that a client can check the seed against the
    // commitment it was shown before the draw.
    out.push_back(FormatDate(r.period) + "#\xC2\xA3" + Num(r.prize) + "#" + Num(r.winner_tickets) +
                  "#" + wire::UrlEncode(r.winner_name) + "#" + (r.winner_id ? "0" : "1") + "#" +
                  r.seed + "#" + r.commitment + "#" + Num(r.period));
  }
  return out;
}

// Sends the commitment alone. The seed goes out with the results, after the draw, so that it can
// be compared with what was shown here.
Result<std::string> Service::DrawCommitmentReply() {
  PD_TRY_ASSIGN(PeriodCommitment c, db_.CurrentCommitment());
  return "period:" + Num(c.period) + "|commitment:" + c.commitment;
}

// Text that is no integer is a bad request, while a well-formed period without a draw gets its own
// answer. No session is asked for.
Result<std::string> Service::DrawTableReply(std::string_view period) {
  auto p = ParseInteger(period);
  if (!p) return std::string(kBadRequest);
  PD_TRY_ASSIGN(std::optional<DrawExport> e, db_.ExportDraw(*p));
  if (!e) return std::string(kNoSuchDraw);
  return ExportText(*e);
}

// Returns nullopt when the attempt may go on, otherwise how long to wait. Both counters work by
// the same rule, taken from `local`. The rule name tells limits with equal keys apart in the
// shared store: sign-in and registration both count by AddressKey.
std::optional<std::chrono::seconds> Service::Limit(common::Throttle& local,
                                                   std::string_view rule_name,
                                                   std::string_view key) {
  if (shared_limits_) {
    auto shared = shared_limits_->Attempt(rule_name, local.rule(), key);
    if (shared.ok()) return shared.value();
    log_.Warn("shared limit failed", "{}; counted in this process meanwhile",
              shared.error().message);
  }
  // Reached without shared limits or when they failed. Attempts that the shared store answered
  // were not counted here, so after a failure the local count does not include them.
  return local.Attempt(key);
}

}  // namespace pd::devserver::service
