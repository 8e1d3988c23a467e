// Every web endpoint of the reference back end through the client's own libcurl
// transport over loopback HTTPS, read with the client's own reply helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "backend_fixture.h"
#include "wire/reward_receipt.h"

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::postgresql;
using namespace pd::devserver::fanout;
using namespace pd::devserver::service;
using namespace pd::devserver::doors;
using session::GetDataValue;
using session::ParseInt32;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

// On each store.
class WebTest : public ::testing::TestWithParam<bool> {
 protected:
  // backend_ is built with the fixture object, before SetUp. A fatal failure here makes googletest
  // skip the test body, so no test talks to a back end that did not start.
  void SetUp() override { ASSERT_TRUE(backend_.ok()); }
  // The test parameter picks the store: true for PostgreSQL, false for the default one. This runs
  // inside the initialiser of backend_, so it must not touch backend_ itself.
  BackendOptions WebOnly() const {
    BackendOptions o;
    o.game_server = false;
    o.postgres = GetParam();
    return o;
  }
  Backend backend_{WebOnly()};
};
// Bool() yields false and true, so each TEST_P below runs twice, once per store, and has to hold
// on both.
INSTANTIATE_TEST_SUITE_P(Stores, WebTest, ::testing::Bool(), StoreKindName);

TEST_P(WebTest, SignInSendsEveryKeyInTheOrderTheClientNeedsOnEveryOutcome) {
  ASSERT_TRUE(backend_.Register("Ann", "secret-ann", "ann@example.test"));
  // settings changes the defaults before the sign-in; email, password and version are what the
  // client sends. The rest is what the record must say, with session telling whether a non-empty
  // session is expected.
  struct Case {
    const char* name;
    std::function<void(ServiceSettings&)> settings;
    std::string email, password, version;
    std::string response, version_word, maintenance;
    bool session;
  };
  // "loginSuccessFul" alone does not mean the player is in: with an old version, the version
  // switch or maintenance the word is the same, but the session stays empty. Only the first case
  // gets one.
  const Case cases[] = {
      {"success", [](ServiceSettings&) {}, "ann@example.test", "secret-ann", "1.0.0",
       "loginSuccessFul", "correct", "0", true},
      {"wrong password", [](ServiceSettings&) {}, "ann@example.test", "nope", "1.0.0",
       "Username or Password Incorrect", "correct", "0", false},
      {"unknown e-mail", [](ServiceSettings&) {}, "bob@example.test", "x", "1.0.0",
       "Email Not Registered", "correct", "0", false},
      {"wrong geo", [](ServiceSettings& s) { s.detected_country = "US"; }, "ann@example.test",
       "secret-ann", "1.0.0", "wrong geo", "correct", "0", false},
      {"not live", [](ServiceSettings& s) { s.not_live = true; }, "ann@example.test", "secret-ann",
       "1.0.0", "Coming Soon", "correct", "0", false},
      {"old app", [](ServiceSettings&) {}, "ann@example.test", "secret-ann", "0.9.0",
       "loginSuccessFul", "wrong", "0", false},
      {"version switch", [](ServiceSettings& s) { s.force_wrong_version = true; },
       "ann@example.test", "secret-ann", "1.0.0", "loginSuccessFul", "wrong", "0", false},
      {"maintenance", [](ServiceSettings& s) { s.maintenance = true; }, "ann@example.test",
       "secret-ann", "1.0.0", "loginSuccessFul", "correct", "1", false},
  };
  const char* keys[] = {
      "response:",  "session:",   "hash:",   "id:",       "maintenance:", "version:",
      "vnumber:",   "geo:",       "vpn:",    "proxy:",    "tor:",         "relay:",
      "max_audio:", "max_video:", "ref_id:", "boost_geo:"};
  // Two layers: value() takes the store's answer, and the assertion below checks that a player was
  // found in it.
  auto player = backend_.db().FindPlayerByEmail("ann@example.test").value();
  ASSERT_TRUE(player);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from default settings, so a switch set by one, such as not_live,
    // cannot reach the next.
    backend_.settings().Update([&](ServiceSettings& s) {
      s = ServiceSettings{};
      c.settings(s);
    });
    std::string record = backend_.SignIn(c.email, c.password, c.version);
    const std::string fields = "|" + record;  // every key starts a field
    for (const char* key : keys)
      EXPECT_NE(fields.find(std::string("|") + key), std::string::npos) << key << " in " << record;
    // "ref_id:" ends in "id:" and "boost_geo:" ends in "geo:", so a reader that looks for the
    // first match of the shorter key would take the wrong value if the longer one came first. A
    // missing "|id:" or "|geo:" gives npos, which is not less than a real position, so that fails
    // too.
    EXPECT_LT(record.find("|id:"), record.find("ref_id:"));
    EXPECT_LT(record.find("|geo:"), record.find("boost_geo:"));
    EXPECT_EQ(GetDataValue(record, "response:"), c.response);
    EXPECT_EQ(GetDataValue(record, "version:"), c.version_word);
    EXPECT_EQ(GetDataValue(record, "maintenance:"), c.maintenance);
    // A missing key and an empty value count alike as no session.
    EXPECT_EQ(!GetDataValue(record, "session:").value_or("").empty(), c.session);
    // The fallback "x" is not a number, so a missing key fails here instead of passing unnoticed.
    EXPECT_TRUE(ParseInt32(GetDataValue(record, "max_audio:").value_or("x")));
    // These two answers come after the password was accepted, and they must carry the player's own
    // id and referral code. The other answers are only held to having the keys, not to what stands
    // in them.
    if (c.response == "Coming Soon" || c.response == "loginSuccessFul") {
      EXPECT_EQ(GetDataValue(record, "ref_id:"), std::to_string(player->ref_code));
      EXPECT_EQ(GetDataValue(record, "id:"), std::to_string(player->id));
    }
  }
  // The last case left maintenance on, so the defaults are put back before one more ordinary
  // sign-in.
  backend_.settings().Update([](ServiceSettings& s) { s = ServiceSettings{}; });
  EXPECT_EQ(GetDataValue(backend_.SignIn("ann@example.test", "secret-ann"), "boost_geo:"), "GB#1");
}

// The cases run in order against one store. Ann must exist first, because the name and e-mail
// clashes are with her and Bob registers with her referral code; the steps after the table then go
// on with Bob's account.
TEST_P(WebTest, RegistrationAnswersEachSentenceOfTheReplyTable) {
  ASSERT_TRUE(backend_.Register("Ann", "secret-ann", "ann@example.test"));
  auto ann = backend_.db().FindPlayerByEmail("ann@example.test").value();
  ASSERT_TRUE(ann);
  struct Case {
    std::string username, password, email, code, reply;
  };
  // Names clash regardless of case and outer spaces ("ann", " ANN "), and e-mails regardless of
  // case, but a leading space in an e-mail makes it invalid. "seven-c" has 7 characters and is too
  // short, while "eight-ch" has 8 and passes. "Fay" as her own password is also short, yet gets
  // the sentence about the name, so that check comes first. '|' and ':' are refused in names
  // because the replies use them to part fields and keys.
  const Case cases[] = {
      {"Bob", "secret-bob", "bob@example.test", std::to_string(ann->ref_code),
       "Registration Successful, you can now login."},
      {"ann", "other-secret", "ann2@example.test", "", "Display Name Taken."},
      {" ANN ", "other-secret", "ann3@example.test", "", "Display Name Taken."},
      {"Cat", "other-secret", "ANN@example.test", "", "Email already registered"},
      {"Dan", "other-secret", "not-an-email", "", "Please enter a valid email"},
      {"Eve", "other-secret", " eve@example.test", "", "Please enter a valid email"},
      {"Fay", "Fay", "fay@example.test", "", "Password cannot equal Username"},
      {"Leo", "seven-c", "leo@example.test", "", "Password too short"},
      {"Max", "eight-ch", "max@example.test", "", "Registration Successful, you can now login."},
      {"", "x", "gus@example.test", "", "Invalid details"},
      {"Hal|id:1", "other-secret", "hal@example.test", "", "Invalid details"},
      {"Ida:5", "other-secret", "ida@example.test", "", "Invalid details"},
      {"Ann\xE2\x80\x8B", "other-secret", "ann4@example.test", "",
       "Invalid details"},  // a zero-width space
      {"Jo", " spaced-pw", "jo@example.test", "", "Invalid details"},
      {"Kim", "spaced-pw ", "kim@example.test", "", "Invalid details"},
  };
  // Apart from the case about a registered address, each row has an e-mail of its own, so a
  // refusal comes from the rule being tried and not from an earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.email);
    EXPECT_EQ(backend_.Body("/rodorEZ_register.php", {{"username", c.username},
                                                      {"password", c.password},
                                                      {"email", c.email},
                                                      {"code", c.code}}),
              c.reply);
  }
  // Bob's code credits Ann once Bob, signed in on a device of his own, has
  // earned a ticket: one referral, its tickets, and a place on the board.
  const std::string record = backend_.SignIn("bob@example.test", "secret-bob");
  // The same session goes with both requests below, the one that reports the device and the one
  // that claims the ticket.
  const std::string session = GetDataValue(record, "session:").value_or("");
  backend_.Body("/rodorEZ_data.php", {{"email", "bob@example.test"},
                                      {"device_id", "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0"},
                                      {"session", session}});
  // Registering with the code, signing in and reporting a device credit nothing yet; the ticket
  // claimed next is what triggers the referral.
  EXPECT_EQ(backend_.db().FindPlayerByEmail("ann@example.test").value()->referrals, 0);
  EXPECT_EQ(
      backend_.Body("/rodorEZ_ticket.php", {{"player_id", GetDataValue(record, "id:").value_or("")},
                                            {"audio", "1"},
                                            {"video", "0"},
                                            {"type", "audio"},
                                            {"session", session}}),
      "success");
  // ann still holds the row as it was read before the ticket, so it has to be fetched again to see
  // the new counts.
  ann = backend_.db().FindPlayerByEmail("ann@example.test").value();
  EXPECT_EQ(ann->referrals, 1);
  EXPECT_EQ(ann->referral_tickets, 1);
  // Ann has claimed nothing herself, so her one ticket can only be the referral's.
  EXPECT_EQ(backend_.db().GetCounters(ann->id)->tickets, 1);
}

// Three refusals that must stay apart: a session that does not fit the e-mail yields a record with
// id 0, while a valid session on another player's device yields the player's own id with
// device_problem set.
TEST_P(WebTest, PlayerDataNeedsTheSessionOfThatPlayer) {
  auto ann = backend_.NewPlayer("Ann Lee");
  auto bob = backend_.NewPlayer("Bob");
  const std::string device = "00112233445566778899aabbccddeeff";
  // This first request also ties the device to Ann, which the last step of the test depends on.
  std::string record = SplitRecords(
      backend_.Body("/rodorEZ_data.php",
                    {{"email", ann.email}, {"device_id", device}, {"session", ann.session}}))[0];
  EXPECT_EQ(GetDataValue(record, "id:"), std::to_string(ann.id));
  EXPECT_EQ(GetDataValue(record, "displayname:"), "Ann Lee");  // stored by the client as it stands
  // The flag reads the other way round from its name: "0" on the first load of a period and "1" on
  // later ones.
  EXPECT_EQ(GetDataValue(record, "first_login:"), "0");
  EXPECT_EQ(GetDataValue(record, "device_problem:"), "0");
  for (const char* key : {"ref_code:", "audio:", "video:", "tickets:", "easy:", "medium:", "hard:",
                          "referrals:", "referral_t:", "prize_money:"}) {
    // Only the form is checked: each of these has to be present and parse as a 32-bit number,
    // because the fallback "x" does not.
    EXPECT_TRUE(ParseInt32(GetDataValue(record, key).value_or("x"))) << key;
  }
  // The next load of the same period no longer asks the client to clear its puzzles.
  record = backend_.Body("/rodorEZ_data.php",
                         {{"email", ann.email}, {"device_id", device}, {"session", ann.session}});
  EXPECT_EQ(GetDataValue(record, "first_login:"), "1");

  struct Case {
    const char* name;
    std::string email, session;
  };
  // The e-mail and the device are right in each row, so the session is the one thing that can
  // cause the refusal.
  const Case refused[] = {{"another player's session", ann.email, bob.session},
                          {"no session", ann.email, ""},
                          {"made-up session", ann.email, std::string(64, 'a')}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    record = backend_.Body("/rodorEZ_data.php",
                           {{"email", c.email}, {"device_id", device}, {"session", c.session}});
    // A refusal here is still a record, with id 0, and not the word "sessionerror" that the chat
    // and ticket endpoints answer.
    EXPECT_EQ(GetDataValue(record, "id:"), "0");
  }
  // Ann's device, used by Bob, is refused.
  record = backend_.Body("/rodorEZ_data.php",
                         {{"email", bob.email}, {"device_id", device}, {"session", bob.session}});
  // Bob's session is valid, so his own id comes back; only device_problem tells him that the
  // device belongs to somebody else.
  EXPECT_EQ(GetDataValue(record, "id:"), std::to_string(bob.id));
  EXPECT_EQ(GetDataValue(record, "device_problem:"), "1");
}

TEST_P(WebTest, ChatPostsEncodeNamesAndTextsAndModerationIsForModerators) {
  auto ann = backend_.NewPlayer("Ann Lee");
  auto mod = backend_.NewPlayer("Mod", /*admin=*/true);
  // The session is passed apart from the player so that a wrong pair can be tried. The reply to a
  // post is the feed itself, and an empty text just reads it. Commands travel as ordinary message
  // text: a prefix followed by a message id.
  auto chat = [&](const Backend::Player& p, const std::string& text, const std::string& session) {
    return backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(p.id)},
                                               {"message", text},
                                               {"name", p.name},
                                               {"session", session}});
  };
  // The text holds the characters that part form fields, records and list fields ('&', ';', '|',
  // '#') as well as '%', the escape sign itself. If one went out unescaped, the record would split
  // or decode to something else.
  std::string body = chat(ann, "hi & bye; 100% | #1", ann.session);
  auto records = SplitRecords(body);
  // One message gives two pieces, because the ';' that ends the record leaves an empty piece after
  // it. The same count of 2 means "one message" in the checks below.
  ASSERT_EQ(records.size(), 2u) << body;
  EXPECT_EQ(records.back(), "");
  EXPECT_EQ(wire::UrlDecode(GetDataValue(records[0], "n:").value_or("")), "Ann Lee");
  EXPECT_EQ(wire::UrlDecode(GetDataValue(records[0], "m:").value_or("")), "hi & bye; 100% | #1");
  EXPECT_TRUE(GetDataValue(records[0], "da:"));
  const std::string id = GetDataValue(records[0], "id:").value_or("");
  ASSERT_FALSE(id.empty());

  // A session that is not the player's is refused and posts nothing.
  EXPECT_EQ(chat(ann, "as someone else", mod.session), "sessionerror");
  // A player may report, but not delete or ban.
  for (const char* command : {"rodorEZreported", "rodorEZdelete", "rodorEZban"}) {
    SCOPED_TRACE(command);
    body = chat(ann, command + id, ann.session);
    // Still one message: the command was neither carried out as a deletion nor posted to the feed
    // as text.
    EXPECT_EQ(SplitRecords(body).size(), 2u) << body;
  }
  // The store is asked as well as the feed, since a message could be hidden from Ann's view
  // without being marked deleted, or the other way round.
  EXPECT_FALSE(*backend_.db().IsMessageDeleted(std::stoll(id)));
  EXPECT_FALSE(backend_.db().FindPlayerById(ann.id).value()->banned);
  // The moderator's delete takes the message out of the feed.
  body = chat(mod, "rodorEZdelete" + id, mod.session);
  EXPECT_TRUE(*backend_.db().IsMessageDeleted(std::stoll(id)));
  EXPECT_EQ(body, " ");  // no message left; still a non-empty body
  // Blocking hides the author's messages from the one who blocked.
  chat(ann, "second", ann.session);
  // The empty text makes this a plain read, from which the id of the second message is taken.
  body = chat(mod, "", mod.session);
  std::string second_id = GetDataValue(SplitRecords(body)[0], "id:").value_or("");
  chat(mod, "rodorEZblocked" + second_id, mod.session);
  // The block counts for the moderator only: the next line shows that Ann still sees her message.
  EXPECT_EQ(chat(mod, "", mod.session), " ");
  EXPECT_EQ(SplitRecords(chat(ann, "", ann.session)).size(), 2u);
  // Unblocking by one of the author's messages brings them back; it is not a
  // message, and lifting a block that is not there changes nothing.
  body = chat(mod, "rodorEZunblocked" + second_id, mod.session);
  EXPECT_EQ(SplitRecords(body).size(), 2u) << body;
  EXPECT_EQ(wire::UrlDecode(GetDataValue(SplitRecords(body)[0], "m:").value_or("")), "second");
  // The block is already gone, so this repeat must leave the feed as it was.
  EXPECT_EQ(SplitRecords(chat(mod, "rodorEZunblocked" + second_id, mod.session)).size(), 2u);
  // Read from the store, the chat holds just "second": the first message was deleted, and none of
  // the commands was kept as a message.
  EXPECT_EQ(backend_.db().RecentChat(mod.id, 50)->size(), 1u);
}

// The read-only feed: the chat's reply without a post, for the client that opens
// the chat over the web.
TEST_P(WebTest, TheReadOnlyFeedPostsNothing) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(ann.id)},
                                      {"message", "hello"},
                                      {"name", "Ann"},
                                      {"session", ann.session}});
  // Takes the session apart from the player, so that the last check can send Ann's session under
  // Bob's id.
  auto feed = [&](const Backend::Player& p, const std::string& session) {
    return backend_.Body("/rodorEZ_chat_feed.php",
                         {{"player_id", std::to_string(p.id)}, {"session", session}});
  };
  // Reading several times shows that no read adds a record: the count stays at one message plus
  // the empty piece after the last ';'.
  for (int i = 0; i < 3; ++i) {
    std::string body = feed(bob, bob.session);
    auto records = SplitRecords(body);
    ASSERT_EQ(records.size(), 2u) << body;
    EXPECT_EQ(wire::UrlDecode(GetDataValue(records[0], "m:").value_or("")), "hello");
  }
  EXPECT_EQ(backend_.db().RecentChat(bob.id, 50)->size(), 1u);  // no message of Bob's
  // Reading needs the player's own session just as posting does.
  EXPECT_EQ(feed(bob, ann.session), "sessionerror");
}

TEST_P(WebTest, ChatIsRateLimitedPerPlayer) {
  // 0.001 a second is one post in 1000 seconds, so nothing is regained while the test runs: of
  // four posts, the burst of 2 is kept and the rest are dropped.
  backend_.settings().Update([](ServiceSettings& s) {
    s.chat_burst = 2;
    s.chat_per_second = 0.001;
  });
  auto ann = backend_.NewPlayer("Ann");
  for (int i = 0; i < 4; ++i) {
    backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(ann.id)},
                                        {"message", "m" + std::to_string(i)},
                                        {"name", "Ann"},
                                        {"session", ann.session}});
  }
  // The replies are not looked at; what counts is how many messages reached the store.
  EXPECT_EQ(backend_.db().RecentChat(ann.id, 50)->size(), 2u);
}

TEST_P(WebTest, ListsAreListRepliesNeverEmpty) {
  // With nothing to list the body is a lone ";", so the client still gets a list and not an empty
  // body, which it would take as a reason to ask again.
  EXPECT_EQ(backend_.Body("/rodorEZ_leaderboard.php", {}), ";");
  EXPECT_EQ(backend_.Body("/rodorEZ_results.php", {}), ";");
  auto ann = backend_.NewPlayer("Ann Lee");
  auto bob = backend_.NewPlayer("Bob");
  int64_t tickets = 0;
  // Three awards for Ann and one for Bob give the board two different counts, so its order is
  // settled: most tickets first.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(backend_.db().AwardAdvert(ann.id, AdvertKind::kAudio, 10, tickets).ok());
  ASSERT_TRUE(backend_.db().AwardAdvert(bob.id, AdvertKind::kVideo, 10, tickets).ok());
  auto rows = SplitRecords(backend_.Body("/rodorEZ_leaderboard.php", {}));
  // Two players and the empty piece after the closing ';'.
  ASSERT_EQ(rows.size(), 3u);
  // A row is the ticket count, '#', and the name in form encoding, where the space of "Ann Lee"
  // becomes '+'.
  EXPECT_EQ(rows[0], "3#Ann+Lee");
  EXPECT_EQ(rows[1], "1#Bob");
  // After the 12:00 draw the results list holds one record: the five fields the
  // client reads, then the draw's seed, commitment and period.
  backend_.AdvanceSeconds(2 * 3600);
  auto results = SplitRecords(backend_.Body("/rodorEZ_results.php", {}));
  ASSERT_EQ(results.size(), 2u);
  auto fields = SplitListRecord(results[0]);
  ASSERT_EQ(fields.size(), 8u);
  // Day, month, year of the noon that ended the period.
  EXPECT_EQ(fields[0], "22/12/2026");
  // The bytes C2 A3 are the pound sign in UTF-8. The literal is split because a hex escape takes
  // in every hex digit after it: written in one piece, "\xA3100" would be read as a single, far
  // too large escape.
  EXPECT_EQ(fields[1],
            "\xC2\xA3"
            "100");
  EXPECT_EQ(fields[4], "0");
  // The winner is drawn at random among the two ticket holders, so either name is right.
  EXPECT_TRUE(wire::UrlDecode(fields[3]) == "Ann Lee" || wire::UrlDecode(fields[3]) == "Bob");
}

TEST_P(WebTest, PuzzlesHaveOneSolutionAndWrongBoardsAreRefused) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  std::string record = SplitRecords(backend_.Body("/rodorEZ_fetch_sudoku.php", {}))[0];
  // The store's own puzzles are the reference: index 0, 1 and 2 stand for Easy, Medium and Hard,
  // in the order of keys.
  auto puzzles = backend_.db().PeriodPuzzles();
  ASSERT_TRUE(puzzles);
  const char* keys[] = {"Easy:", "Medium:", "Hard:"};
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(keys[d]);
    auto cells = SplitListRecord(GetDataValue(record, keys[d]).value_or(""));
    ASSERT_EQ(cells.size(), 81u);
    Grid g{};
    // A cell that does not parse becomes -1, which no puzzle holds, so the comparison with the
    // givens fails.
    for (int i = 0; i < 81; ++i) g[i] = ParseInt32(cells[i]).value_or(-1);
    EXPECT_EQ(g, (*puzzles)[d].givens);
    // A bound of 2 is enough here: the question is only whether there is one solution or more than
    // one.
    EXPECT_EQ(CountSolutions(g, 2), 1);
  }
  // The board goes out as 81 fields named "0" to "80". The difficulty is fixed to Medium, so the
  // boards used below must come from puzzle 1.
  auto submit = [&](const Backend::Player& p, const Grid& g, const std::string& session) {
    wire::Form form = {{"difficulty", "Medium"}, {"player_id", std::to_string(p.id)}};
    for (int i = 0; i < 81; ++i) form.emplace_back(std::to_string(i), std::to_string(g[i]));
    form.emplace_back("session", session);
    return backend_.Body("/rodorEZ_submit_sudoku.php", form);
  };
  Grid solution = (*puzzles)[1].solution;
  Grid wrong = solution;
  // Neighbouring cells of a solved grid never hold the same digit, so this swap is sure to give a
  // different, wrong board made of the same digits.
  std::swap(wrong[0], wrong[1]);
  EXPECT_EQ(submit(ann, wrong, ann.session), "wrong");
  // The unsolved puzzle is refused as "wrong" too; agreeing with the givens is not enough.
  EXPECT_EQ(submit(ann, (*puzzles)[1].givens, ann.session), "wrong");
  // The right board under Bob's session must not be counted for Ann, or her own submission on the
  // next line would be "already solved".
  EXPECT_EQ(submit(ann, solution, bob.session), "sessionerror");
  EXPECT_EQ(submit(ann, solution, ann.session), "correct");
  EXPECT_EQ(submit(ann, solution, ann.session), "already solved");
  Counters c = *backend_.db().GetCounters(ann.id);
  EXPECT_EQ(c.medium, 1);
  // Five submissions, one accepted, one ticket: neither the wrong boards nor the repeat changed
  // the counters.
  EXPECT_EQ(c.tickets, 1);
}

// The client keeps its connection warm on the title screen with a HEAD; the
// service answers it without a body and keeps the connection for the sign-in.
TEST_P(WebTest, TheWarmConnectionIsKeptForThePostThatFollows) {
  // The test uses a transport of its own, since the warm connection belongs to the transport that
  // opened it and the post must go through the same one.
  auto transport =
      platform::MakeCurlTransport(platform::CurlTransportOptions{backend_.ca_file().string()});
  transport->KeepWarm(backend_.base_url(), true);
  // One deadline serves both waiting loops, so the two together give up after about ten seconds
  // instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (backend_.web().stats().connections == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The connection is counted on the service's side, so this shows that the HEAD really arrived
  // before anything is posted.
  ASSERT_EQ(backend_.web().stats().connections, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the HEAD's answer is read
  std::optional<platform::WebResult> got;
  transport->Post(platform::WebRequest{backend_.base_url() + "/rodorEZ_leaderboard.php", {}},
                  [&](platform::WebResult r) { got = std::move(r); });
  // The reply reaches got through the callback, so the transport has to be pumped until that has
  // happened or the time is up.
  while (!got && std::chrono::steady_clock::now() < deadline) {
    transport->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->connection_error) << got->error;
  EXPECT_EQ(got->status, 200);
  // A count of 2 would mean that the post had opened a connection of its own.
  EXPECT_EQ(backend_.web().stats().connections, 1u);  // the warm one
}

// What the plain game-server link carries (the link token) is refused by every
// web endpoint that takes a session; the session itself is accepted.
TEST_P(WebTest, ACapturedLinkTokenIsRefusedByTheWebEndpoints) {
  auto ann = backend_.NewPlayer("Ann");
  const std::string id = std::to_string(ann.id);
  const std::string token = wire::LinkToken(ann.session);
  // form builds the endpoint's request around a given session value, and refused reads the answer.
  // The second is needed because the data endpoint refuses with a record whose id is 0, and the
  // others with a word.
  struct Case {
    const char* path;
    std::function<wire::Form(const std::string& session)> form;
    std::function<bool(const std::string& body)> refused;
  };
  // Shared by the endpoints that answer a bad session with the plain word.
  auto word = [](const std::string& body) { return body == "sessionerror"; };
  const Case cases[] = {
      {"/rodorEZ_data.php",
       [&](const std::string& s) {
         return wire::Form{{"email", ann.email}, {"device_id", "d1"}, {"session", s}};
       },
       [](const std::string& body) { return GetDataValue(SplitRecords(body)[0], "id:") == "0"; }},
      {"/rodorEZ_chat.php",
       [&](const std::string& s) {
         return wire::Form{{"player_id", id}, {"message", ""}, {"name", "Ann"}, {"session", s}};
       },
       word},
      {"/rodorEZ_ticket.php",
       [&](const std::string& s) {
         return wire::Form{
             {"player_id", id}, {"audio", "1"}, {"video", "0"}, {"type", "audio"}, {"session", s}};
       },
       word},
      {"/passwordcheck.php",
       [&](const std::string& s) {
         // This endpoint calls the field "sessiontime"; the password is the right one, so the
         // session value alone decides.
         return wire::Form{{"email", ann.email}, {"sessiontime", s}, {"password", "pw-Ann"}};
       },
       word},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same form is sent twice, first with the token and then with the session. The second
    // answer proves that nothing else in the form caused the first refusal.
    EXPECT_TRUE(c.refused(backend_.Body(c.path, c.form(token))));
    EXPECT_FALSE(c.refused(backend_.Body(c.path, c.form(ann.session))));
  }
  // Nor does the token delete the account.
  EXPECT_EQ(backend_.Body("/rodorEZ_delete.php",
                          {{"email", ann.email}, {"sessiontime", token}, {"password", "pw-Ann"}}),
            "sessionerror");
  EXPECT_TRUE(backend_.db().FindPlayerByEmail(ann.email).value());
}

TEST_P(WebTest, TicketClaimsAboveThePeriodMaximumAreRefused) {
  // Small maximums let a few claims reach the limit, and different ones for audio and video show
  // that the two kinds are counted apart.
  backend_.settings().Update([](ServiceSettings& s) {
    s.max_audio = 2;
    s.max_video = 1;
  });
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  // The counts sent by the client stay at audio 1 and video 0 in each claim. The third audio claim
  // is still refused, so the limit rests on the store's count and not on what the client says.
  auto claim = [&](const std::string& type, const std::string& session) {
    return backend_.Body("/rodorEZ_ticket.php", {{"player_id", std::to_string(ann.id)},
                                                 {"audio", "1"},
                                                 {"video", "0"},
                                                 {"type", type},
                                                 {"session", session}});
  };
  // The refused claim must not use up the allowance: two audio claims still succeed after it.
  EXPECT_EQ(claim("audio", bob.session), "sessionerror");
  EXPECT_EQ(claim("audio", ann.session), "success");
  EXPECT_EQ(claim("audio", ann.session), "success");
  EXPECT_EQ(claim("audio", ann.session), "limit reached");
  EXPECT_EQ(claim("video", ann.session), "success");
  EXPECT_EQ(claim("video", ann.session), "limit reached");
  EXPECT_EQ(claim("banner", ann.session), "bad request");
  Counters c = *backend_.db().GetCounters(ann.id);
  EXPECT_EQ(c.audio, 2);
  EXPECT_EQ(c.video, 1);
  // Two audio and one video make three tickets; the refused claims and the unknown kind add
  // nothing.
  EXPECT_EQ(c.tickets, 3);
}

// The client repeats a report whose answer it never got: the award id counts it
// once, and the repeat is answered as the first was, so the client stops.
TEST_P(WebTest, TheSameAwardIdPostedTwiceCreditsOnce) {
  // With a maximum of 1 the limit is reached after the first claim. The repeat of "a1" can then
  // only succeed if the id is recognised before the limit is applied.
  backend_.settings().Update([](ServiceSettings& s) { s.max_audio = 1; });
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  // Only the player and the award id vary, so a difference between two answers comes from one of
  // these.
  auto claim = [&](const Backend::Player& p, const std::string& award) {
    return backend_.Body("/rodorEZ_ticket.php", {{"player_id", std::to_string(p.id)},
                                                 {"audio", "1"},
                                                 {"video", "0"},
                                                 {"type", "audio"},
                                                 {"session", p.session},
                                                 {"award", award}});
  };
  // The steps depend on each other and run in this order; each one meets the counters and award
  // ids left by those before it.
  struct Step {
    const Backend::Player* player;
    const char* award;
    const char* reply;
  } steps[] = {
      {&ann, "a1", "success"},
      {&ann, "a1", "success"},        // the repeat: confirmed, not paid
      {&ann, "a2", "limit reached"},  // a new award above the maximum
      {&ann, "a2", "limit reached"},  // its repeat answers the same
      {&bob, "a1", "success"},        // ids are counted per player
      {&ann, "not an id!", "bad request"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.player->name + " " + s.award);
    EXPECT_EQ(claim(*s.player, s.award), s.reply);
  }
  // Ann's two successes were the same award, so she has one ticket, and Bob's claim with the same
  // id gave him one of his own.
  EXPECT_EQ(backend_.db().GetCounters(ann.id)->tickets, 1);
  EXPECT_EQ(backend_.db().GetCounters(ann.id)->audio, 1);
  EXPECT_EQ(backend_.db().GetCounters(bob.id)->tickets, 1);
}

// A client that announced receipts at its sign-in is credited only for an award
// whose receipt the advert network signed for that award, player and kind: a
// forged, edited, reused or missing receipt credits nothing; a valid one once.
TEST_P(WebTest, OnlyAValidUnusedReceiptCreditsTheAwardOfAClientThatAnnouncedReceipts) {
  ASSERT_TRUE(backend_.Register("Ann", "secret-ann", "ann@example.test"));
  ASSERT_TRUE(backend_.Register("Bob", "secret-bob", "bob@example.test"));
  // Signs in and returns the player's id and session as text. The extra field "receipts" is the
  // announcement, and it is left out entirely, not sent as 0, for a client without it.
  auto sign_in = [&](const std::string& email, const std::string& password, bool receipts) {
    wire::Form form{
        {"email", email}, {"password", password}, {"version", "1.0.0"}, {"platform", "Android"}};
    if (receipts) form.emplace_back("receipts", "1");
    const std::string record =
        session::SplitRecords(backend_.Body("/rodorEZ_login_nowgg.php", form))[0];
    return std::make_pair(GetDataValue(record, "id:").value_or(""),
                          GetDataValue(record, "session:").value_or(""));
  };
  const auto [ann, ann_session] = sign_in("ann@example.test", "secret-ann", true);
  const auto [bob, bob_session] = sign_in("bob@example.test", "secret-bob", true);
  // Asks the back end's advert network endpoint for a receipt made out to the given player and
  // kind.
  auto receipt_for = [&](const std::string& player, const std::string& kind) {
    return backend_.Body("/adnet_receipt.php", {{"player", player}, {"kind", kind}});
  };
  // Reads the award id out of a receipt. Parsing does not prove the signature: the edited receipt
  // below parses as well and is refused only when it is claimed.
  auto award_of = [](const std::string& receipt) {
    auto parsed = wire::ParseRewardReceipt(receipt);
    EXPECT_TRUE(parsed) << receipt;
    return parsed ? parsed->award : std::string();
  };
  // Claims always go out as Ann with the session that announced receipts, so only the award, the
  // receipt and the kind vary between the cases.
  auto claim = [&](const std::string& award, const std::string& receipt,
                   const std::string& type = "audio") {
    return backend_.Body("/rodorEZ_ticket.php", {{"player_id", ann},
                                                 {"audio", "1"},
                                                 {"video", "0"},
                                                 {"type", type},
                                                 {"session", ann_session},
                                                 {"award", award},
                                                 {"receipt", receipt}});
  };
  auto tickets = [&] {
    // A failed read would show up as 0 tickets here, so the cases that expect 1 would catch it.
    return backend_.db().GetCounters(std::stoll(ann)).value_or(Counters{}).tickets;
  };
  const std::string valid = receipt_for(ann, "audio");
  const std::string award = award_of(valid);
  ASSERT_FALSE(award.empty());
  // A well-formed key that is not the one the back end works with, used to sign a receipt whose
  // contents are right in every other way.
  auto other_key = adnet::AdvertNetworkKey::Random();
  ASSERT_TRUE(other_key.ok());
  std::string edited = valid;
  // Index 5 is the first character after "pdr1|". An 'a' becomes 'b' and any other digit becomes
  // 'a', so the text always changes and stays a hex digit.
  edited[5] = edited[5] == 'a' ? 'b' : 'a';  // a digit of the award id inside it
  const std::string bobs = receipt_for(bob, "audio");
  const std::string video = receipt_for(ann, "video");
  struct Case {
    const char* what;
    std::string award, receipt, type;
    const char* reply;
    int64_t tickets;  // Ann's after it
  };
  // The refusals come first and use the same award and receipt as the valid claim, so its success
  // also shows that a refused try uses up neither. The edited receipt is sent with the changed
  // award id read from it: report and receipt agree, and only the signature is wrong. After the
  // valid claim, the same pair is confirmed without a second ticket, while the used receipt under
  // the new id "f00d" is refused.
  const Case cases[] = {
      {"forged with another key", award,
       other_key->Sign(award, ann, "audio", EpochSeconds(backend_.db().Now())), "audio",
       "receipt refused", 0},
      {"edited: the award id in it changed", award_of(edited), edited, "audio", "receipt refused",
       0},
      {"the report's award id edited", award + "0", valid, "audio", "receipt refused", 0},
      {"another player's", award_of(bobs), bobs, "audio", "receipt refused", 0},
      {"a video's, for an audio award", award_of(video), video, "audio", "receipt refused", 0},
      {"none", award, "", "audio", "receipt refused", 0},
      {"not a receipt", award, "pdr1|x", "audio", "receipt refused", 0},
      {"valid", award, valid, "audio", "success", 1},
      {"the same again: confirmed, not paid", award, valid, "audio", "success", 1},
      {"reused for another award", "f00d", valid, "audio", "receipt refused", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(claim(c.award, c.receipt, c.type), c.reply);
    // Checked after each case, so a ticket wrongly credited is blamed on the case that caused it.
    EXPECT_EQ(tickets(), c.tickets);
  }
  // A client that announced nothing is answered as before: no receipt needed.
  const auto [plain, plain_session] = sign_in("ann@example.test", "secret-ann", false);
  // plain is Ann's id again, now with a session whose sign-in announced nothing. The need for a
  // receipt thus goes with the sign-in and not with the account, and her count rises from 1 to 2.
  EXPECT_EQ(backend_.Body("/rodorEZ_ticket.php", {{"player_id", plain},
                                                  {"audio", "2"},
                                                  {"video", "0"},
                                                  {"type", "audio"},
                                                  {"session", plain_session},
                                                  {"award", "plain-1"}}),
            "success");
  EXPECT_EQ(tickets(), 2);
  // A receipt that comes anyway is checked all the same.
  EXPECT_EQ(backend_.Body("/rodorEZ_ticket.php", {{"player_id", plain},
                                                  {"audio", "3"},
                                                  {"video", "0"},
                                                  {"type", "audio"},
                                                  {"session", plain_session},
                                                  {"award", "plain-2"},
                                                  {"receipt", edited}}),
            "receipt refused");
  // The refused claim had a new award id and needed no receipt, yet the bad one it carried kept it
  // from being credited.
  EXPECT_EQ(tickets(), 2);
}

TEST_P(WebTest, PasswordCheckAndDeletionNeedSessionAndPassword) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  // Both endpoints must refuse in the same words. Nothing is deleted in this loop, so Ann's
  // account is still there for the steps that follow.
  for (const char* path : {"/passwordcheck.php", "/rodorEZ_delete.php"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(
        backend_.Body(path,
                      {{"email", ann.email}, {"sessiontime", bob.session}, {"password", "pw-Ann"}}),
        "sessionerror");
    EXPECT_EQ(
        backend_.Body(path,
                      {{"email", ann.email}, {"sessiontime", ann.session}, {"password", "wrong"}}),
        "incorrect password");
  }
  EXPECT_EQ(
      backend_.Body("/passwordcheck.php",
                    {{"email", ann.email}, {"sessiontime", ann.session}, {"password", "pw-Ann"}}),
      "success");
  // Checking the password must leave the account in place; only the deletion below removes it.
  EXPECT_TRUE(backend_.db().FindPlayerByEmail(ann.email).value());
  EXPECT_EQ(
      backend_.Body("/rodorEZ_delete.php",
                    {{"email", ann.email}, {"sessiontime", ann.session}, {"password", "pw-Ann"}}),
      "success");
  EXPECT_FALSE(backend_.db().FindPlayerByEmail(ann.email).value());
  // After the deletion, a sign-in gets the same answer as an address that was never registered.
  EXPECT_EQ(GetDataValue(backend_.SignIn(ann.email, "pw-Ann"), "response:"),
            "Email Not Registered");
}

TEST_P(WebTest, OversizedBodiesAndUnknownPathsAreRefusedWithAWord) {
  struct Case {
    std::string path;
    wire::Form form;
    int status;
  };
  // The message alone is 65536 bytes, and the field name and encoding come on top. That is over
  // the service's limit, so the answer is 413, whereas an unknown path gives 404.
  const Case cases[] = {{"/rodorEZ_chat.php", {{"message", std::string(64 * 1024, 'x')}}, 413},
                        {"/rodorEZ_nothing.php", {}, 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::WebResult r = backend_.Post(c.path, c.form);
    // The refusal has to arrive as a complete HTTP reply. If the service just dropped the
    // connection, the client would see a network error and no status.
    EXPECT_FALSE(r.connection_error);
    EXPECT_EQ(r.status, c.status);
    // An empty body would make the client post the same form again, for ever.
    EXPECT_EQ(r.body, "bad request");
  }
}

// A store that fails under a request answers HTTP 500 with a short body, never a
// refusal made up from the failure ("Email Not Registered", "sessionerror", a
// record of zero counters). The client reads such a body as a reply it cannot
// use and tells the player "Server Error"; an empty body would make it retry.
TEST(WebStoreFailure, AFailingStoreAnswersAServerErrorNotARefusal) {
  struct Case {
    const char* name;
    const char* table;  // dropped under the running service
    const char* path;
    bool session_form;  // player_id and session (else e-mail and password)
  };
  // Each row removes one table and leaves the others, which decides how far the request gets. In
  // the last row, for example, the sessions can still be read, so the claim passes the session
  // check and fails at the counters.
  const Case cases[] = {
      // Before: "Email Not Registered".
      {"sign-in, players unreadable", "players", "/rodorEZ_login_nowgg.php", false},
      // Before: "loginSuccessFul" with an empty session.
      {"sign-in, sessions unwritable", "sessions", "/rodorEZ_login_nowgg.php", false},
      // Before: the player's record with every counter 0.
      {"data request, counters unreadable", "counters", "/rodorEZ_data.php", false},
      // Before: "sessionerror".
      {"ticket claim, sessions unreadable", "sessions", "/rodorEZ_ticket.php", true},
      // Before: "bad request".
      {"ticket claim, counters unwritable", "counters", "/rodorEZ_ticket.php", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh back end for each case, because a dropped table would spoil the store for the next
    // one. These run on the default store only, not on both as the tests above.
    BackendOptions web_only;
    web_only.game_server = false;
    Backend backend(web_only);
    ASSERT_TRUE(backend.ok());
    auto ann = backend.NewPlayer("Ann");
    wire::Form form;
    // The path is wrapped in a string so that its text is compared; two plain char pointers would
    // be compared by address.
    if (std::string(c.path) == "/rodorEZ_login_nowgg.php") {
      form = {{"email", ann.email},
              {"password", "pw-Ann"},
              {"version", "1.0.0"},
              {"platform", "Android"}};
    } else if (c.session_form) {
      form = {{"player_id", std::to_string(ann.id)},
              {"audio", "1"},
              {"video", "0"},
              {"type", "audio"},
              {"session", ann.session}};
    } else {
      form = {{"email", ann.email},
              {"device_id", "0123456789abcdef0123456789abcdef"},
              {"session", ann.session}};
    }
    // The table goes only after Ann was created and signed in, so her session and password are
    // right and the failure hits just the request under test.
    backend.DropTable(c.table);
    platform::WebResult r = backend.Post(c.path, form);
    EXPECT_FALSE(r.connection_error) << r.error;
    // The transport must report no connection error: a failing store still gives a whole reply,
    // with a status and a body the client can tell from a refusal.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, kServerError);
  }
}

}  // namespace
}  // namespace pd::devserver::testing
