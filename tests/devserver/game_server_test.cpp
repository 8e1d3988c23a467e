// The game server through the client's own message client over loopback: binding
// by session, the player data, adverts, lists, chat broadcasts, deletion and the
// inactivity logout.
#include <gtest/gtest.h>

#include <functional>

#include "backend_fixture.h"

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

namespace {

using wire::PayloadReader;
using wire::PayloadWriter;
using wire::Tags;

// An unreadable payload yields one marker element instead of an empty vector, so a test that
// expects an empty feed fails on a damaged message rather than passing by accident.
std::vector<std::string> ReadArray(const platform::IncomingMessage& m) {
  PayloadReader r(m.payload);
  return r.ReadStringArray().value_or(std::vector<std::string>{"<unreadable>"});
}
std::string ReadText(const platform::IncomingMessage& m) {
  PayloadReader r(m.payload);
  return r.ReadString().value_or("<unreadable>");
}
// The fallback is a number no test here expects, so a payload without an integer shows up as a
// failed comparison and never as a plausible count.
int32_t ReadInt(const platform::IncomingMessage& m) {
  PayloadReader r(m.payload);
  return r.ReadInt32().value_or(-999);
}

// On each store.
class GameServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on against a back
  // end that did not come up.
  void SetUp() override { ASSERT_TRUE(backend_.ok()); }
  // A connected client bound to `p` by SET_NAME, with its PLAYER_DATA taken.
  std::unique_ptr<GameClient> Bound(const Backend::Player& p) {
    // This helper returns a value, and the ASSERT macros work only in void functions, so it checks
    // with EXPECT and hands the client back even after a failure. The caller owns the client, and
    // dropping the pointer destroys it.
    auto c = std::make_unique<GameClient>();
    EXPECT_TRUE(c->Connect(backend_.address()));
    // Each player gets a device id made from the name, because a second player on a device already
    // in use is answered with DEVICE_ID instead of PLAYER_DATA. Two players bound this way in one
    // test therefore need different names.
    c->SetName(p.email, p.session, "1.0.0", "device-" + p.name);
    EXPECT_TRUE(c->WaitFor(Tags::PLAYER_DATA)) << p.name;
    return c;
  }
  // This runs while backend_ is being initialised, before SetUp, so it may use the test parameter
  // but no member of the fixture.
  BackendOptions Options() const {
    BackendOptions o;
    // An hour is far beyond the waits in these tests, so no client is logged out for inactivity
    // while a test waits to see that nothing arrives.
    o.settings.idle_timeout_s = 3600;
    o.postgres = GetParam();
    return o;
  }
  Backend backend_{Options()};
};
// Bool() supplies false and true, so each TEST_P below runs twice, the parameter going into
// BackendOptions::postgres. A new case must hold on both stores.
INSTANTIATE_TEST_SUITE_P(Stores, GameServerTest, ::testing::Bool(), StoreKindName);

TEST_P(GameServerTest, SetNameWithTheSessionAnswersPlayerDataOfFourteenFields) {
  auto ann = backend_.NewPlayer("Ann Lee");
  int64_t tickets = 0;
  // The award goes straight into the store, before any client connects, so the player data has a
  // video count and a ticket count of 1 to show while the audio count stays 0.
  ASSERT_TRUE(backend_.db().AwardAdvert(ann.id, AdvertKind::kVideo, 5, tickets).ok());
  GameClient c;
  ASSERT_TRUE(c.Connect(backend_.address()));
  c.SetName(ann.email, ann.session);
  auto m = c.WaitFor(Tags::PLAYER_DATA);
  ASSERT_TRUE(m);
  PayloadReader r(m->payload);
  auto player = backend_.db().FindPlayerById(ann.id).value();
  // The reader moves forward with each call, so these checks must stay in the order of the wire
  // format. Adding, dropping or swapping one shifts every field after it.
  EXPECT_EQ(r.ReadInt32(), 100);  // prize
  EXPECT_EQ(r.ReadString(), "Ann Lee");
  EXPECT_EQ(r.ReadInt32(), player->ref_code);
  EXPECT_EQ(r.ReadInt32(), 0);  // referrals
  EXPECT_EQ(r.ReadInt32(), 0);  // referral tickets
  EXPECT_EQ(r.ReadInt32(), 0);  // audio
  EXPECT_EQ(r.ReadInt32(), 1);  // video
  EXPECT_EQ(r.ReadInt32(), 1);  // tickets
  EXPECT_EQ(r.ReadInt32(), ann.id);
  EXPECT_EQ(r.ReadInt32(), 0);  // first login of the period
  EXPECT_EQ(r.ReadInt32(), 0);
  EXPECT_EQ(r.ReadInt32(), 0);
  EXPECT_EQ(r.ReadInt32(), 0);
  EXPECT_EQ(r.ReadInt32(), 0);  // admin
  // Fourteen reads must use the payload up exactly. A field added at the end of the message would
  // pass the checks above and fail here.
  EXPECT_EQ(r.remaining(), 0u);
  // The next load says the period's first login is over.
  c.SetName(ann.email, ann.session);
  m = c.WaitFor(Tags::PLAYER_DATA);
  ASSERT_TRUE(m);
  PayloadReader again(m->payload);
  // Skips the nine fields with indexes 0 to 8, from the prize to the player id, to reach the
  // first-login field at index 9. Index 1 is the name, the one string among them, and has to be
  // read as such to keep the reader aligned.
  for (int i = 0; i < 9; ++i) {
    if (i == 1)
      again.ReadString();
    else
      again.ReadInt32();
  }
  // The same field was 0 in the first answer, so loading the player data is itself what changes
  // it.
  EXPECT_EQ(again.ReadInt32(), 1);
}

TEST_P(GameServerTest, RefusalsVersionDeviceAndForeignSessions) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  {
    GameClient c;
    ASSERT_TRUE(c.Connect(backend_.address()));
    c.SetName(ann.email, ann.session, "0.9.0");
    EXPECT_TRUE(c.WaitFor(Tags::VERSION_MISSMATCH));
    // The refusal has already arrived, so this short wait shows that the version answer replaces
    // the player data and does not just precede it.
    EXPECT_FALSE(c.WaitFor(Tags::PLAYER_DATA, std::chrono::milliseconds(200)));
  }
  {
    GameClient c;
    ASSERT_TRUE(c.Connect(backend_.address()));
    // Ann takes the device first and her client stays connected. Bob then signs in with a valid
    // session of his own, which leaves the shared device as the reason for his refusal.
    c.SetName(ann.email, ann.session, "1.0.0", "shared-device");
    ASSERT_TRUE(c.WaitFor(Tags::PLAYER_DATA));
    GameClient d;
    ASSERT_TRUE(d.Connect(backend_.address()));
    d.SetName(bob.email, bob.session, "1.0.0", "shared-device");
    EXPECT_TRUE(d.WaitFor(Tags::DEVICE_ID));
    EXPECT_FALSE(d.WaitFor(Tags::PLAYER_DATA, std::chrono::milliseconds(200)));
  }
  {
    // Bob's session does not make him Ann; without a bound session nothing is answered.
    GameClient c;
    ASSERT_TRUE(c.Connect(backend_.address()));
    c.SetName(ann.email, bob.session);
    PayloadWriter three;  // an old client's SET_NAME without the session
    three.WriteString(ann.email).WriteString("1.0.0").WriteString("dev");
    c.Send(Tags::SET_NAME, three);
    // The leaderboard request and the advert need a bound player. They follow the two failed
    // sign-ins on the same connection, so an answer to either would show that one of those had
    // bound it.
    c.Send(Tags::LEADERBOARD);
    PayloadWriter w;
    w.WriteString("audiomob");
    c.Send(Tags::ADVERT_COMPLETED, w);
    // The longest wait comes first and gives the server time for everything sent above. The two
    // waits after it can be short, since an answer would be there by then.
    EXPECT_FALSE(c.WaitFor(Tags::PLAYER_DATA, std::chrono::milliseconds(300)));
    EXPECT_FALSE(c.WaitFor(Tags::LEADERBOARD, std::chrono::milliseconds(10)));
    EXPECT_FALSE(c.WaitFor(Tags::UPDATE, std::chrono::milliseconds(10)));
    // Silence on the link is not enough: the store must also show that the advert was not credited
    // to the account whose address was used.
    EXPECT_EQ(backend_.db().GetCounters(ann.id)->audio, 0);
  }
}

TEST_P(GameServerTest, ReconnectMeBindsWithoutAnAnswer) {
  auto ann = backend_.NewPlayer("Ann");
  // The returned client is not kept, so it is destroyed at the end of this statement and the
  // reconnection below comes from a new connection.
  Bound(ann);  // the sign-in on the link that the reconnection follows
  GameClient c;
  ASSERT_TRUE(c.Connect(backend_.address()));
  PayloadWriter w;
  // The message is built by hand, so the token has to be derived from the session here. The test
  // that follows sends the session itself in this place and is refused.
  w.WriteString(ann.email).WriteString(wire::LinkToken(ann.session));
  c.Send(Tags::RECONNECT_ME, w);
  // A reconnection has no answer to wait for, so a video advert serves as the probe: an UPDATE
  // with the count 1 can come only if the connection now speaks for Ann.
  c.Send(Tags::ADVERT_COMPLETED_VIDEO);
  auto m = c.WaitFor(Tags::UPDATE);
  ASSERT_TRUE(m);
  EXPECT_EQ(ReadInt(*m), 1);
}

// The link carries the link token, never the session: the session itself binds
// nothing there (it works only on the web service, where the token is refused).
TEST_P(GameServerTest, TheSessionItselfIsRefusedOnTheLink) {
  auto ann = backend_.NewPlayer("Ann");
  {
    GameClient c;
    ASSERT_TRUE(c.Connect(backend_.address()));
    // SetNameWithToken is given the session in the token's place, whereas SetName further down
    // takes the same session and succeeds. That contrast is the point of the test, so the two
    // calls are not interchangeable.
    c.SetNameWithToken(ann.email, ann.session);
    EXPECT_FALSE(c.WaitFor(Tags::PLAYER_DATA, std::chrono::milliseconds(300)));
    PayloadWriter w;
    w.WriteString(ann.email).WriteString(ann.session);
    // The second way to bind is tried on the same connection, and the advert after it would be
    // answered if either attempt had worked.
    c.Send(Tags::RECONNECT_ME, w);
    c.Send(Tags::ADVERT_COMPLETED_VIDEO);
    EXPECT_FALSE(c.WaitFor(Tags::UPDATE, std::chrono::milliseconds(300)));
  }
  // Nothing may have been credited silently either, so the count is read from the store as well as
  // from the link.
  EXPECT_EQ(backend_.db().GetCounters(ann.id)->video, 0);
  // The same connection steps with the link token bind at once.
  GameClient c;
  ASSERT_TRUE(c.Connect(backend_.address()));
  c.SetName(ann.email, ann.session);
  EXPECT_TRUE(c.WaitFor(Tags::PLAYER_DATA));
}

TEST_P(GameServerTest, AdvertsAnswerTheAuthoritativeCountWithinThePeriodMaximum) {
  // Small limits let five steps cross both of them. The two audio sources share one limit: they
  // bring the total to 1 and 2, the third audio advert leaves it at 2, the first video makes it 3
  // and the second video leaves it at 3.
  backend_.settings().Update([](ServiceSettings& s) {
    s.max_audio = 2;
    s.max_video = 1;
  });
  auto ann = backend_.NewPlayer("Ann");
  auto c = Bound(ann);
  struct Step {
    uint16_t tag;
    const char* source;  // nullptr: no payload
    int32_t tickets;
  };
  const Step steps[] = {{Tags::ADVERT_COMPLETED, "audiomob", 1},
                        {Tags::ADVERT_COMPLETED, "odeeo", 2},
                        {Tags::ADVERT_COMPLETED, "audiomob", 2},  // above the maximum: not counted
                        {Tags::ADVERT_COMPLETED_VIDEO, nullptr, 3},
                        {Tags::ADVERT_COMPLETED_VIDEO, nullptr, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.source ? s.source : "video");
    PayloadWriter w;
    if (s.source) w.WriteString(s.source);
    c->Send(s.tag, w);
    auto m = c->WaitFor(Tags::UPDATE);
    ASSERT_TRUE(m);
    // An advert above the maximum is still answered, with the unchanged total, so the client
    // always learns the server's count.
    EXPECT_EQ(ReadInt(*m), s.tickets);
  }
  // An unknown source is treated differently from an advert above the limit: it gets no UPDATE at
  // all, not even one with the old total.
  PayloadWriter unknown;
  unknown.WriteString("elsewhere");
  c->Send(Tags::ADVERT_COMPLETED, unknown);
  EXPECT_FALSE(c->WaitFor(Tags::UPDATE, std::chrono::milliseconds(300)));
}

// An award id travels as an extra string; the server counts it once and names
// it in the UPDATE that answers, for the repeat too.
TEST_P(GameServerTest, AnAwardIdIsCountedOnceAndNamedInItsUpdate) {
  // The id alone decides whether an award is new. "b7" comes first from one audio source and then
  // from another and counts once, so the totals run 1, 1, 2, 2, 3.
  auto ann = backend_.NewPlayer("Ann");
  auto c = Bound(ann);
  struct Step {
    uint16_t tag;
    std::vector<std::string> strings;
    int32_t tickets;
    const char* named;
  } steps[] = {
      {Tags::ADVERT_COMPLETED, {"audiomob", "b7"}, 1, "b7"},
      {Tags::ADVERT_COMPLETED, {"odeeo", "b7"}, 1, "b7"},  // the same award again
      {Tags::ADVERT_COMPLETED_VIDEO, {"v1"}, 2, "v1"},
      {Tags::ADVERT_COMPLETED_VIDEO, {"v1"}, 2, "v1"},
      {Tags::ADVERT_COMPLETED, {"audiomob"}, 3, ""},  // a client without ids: counted each time
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.named);
    PayloadWriter w;
    // The strings go out in the order listed: an audio advert names its source first and then the
    // id, while a video advert starts with the id.
    for (const auto& text : s.strings) w.WriteString(text);
    c->Send(s.tag, w);
    auto m = c->WaitFor(Tags::UPDATE);
    ASSERT_TRUE(m);
    PayloadReader r(m->payload);
    EXPECT_EQ(r.ReadInt32().value_or(-1), s.tickets);
    // The last step sends no id and expects none back. The fallback makes a missing string and an
    // empty one equal here.
    EXPECT_EQ(r.ReadString().value_or(""), s.named);
  }
  // Two audio awards remain from three messages, the shared id and the one without an id, and one
  // video award from two messages.
  EXPECT_EQ(backend_.db().GetCounters(ann.id)->audio, 2);
  EXPECT_EQ(backend_.db().GetCounters(ann.id)->video, 1);
}

// With the counters unreadable, the messages that need them get no answer: no
// PLAYER_DATA of zero counters, no UPDATE of 0 tickets, no empty leaderboard.
// Messages on one connection are handled in order, so the chat feed that does
// answer (it needs no counters) shows that each of them was handled first.
// Over the link, as over the web: a session whose sign-in announced receipts is
// credited only for awards whose receipt checks out, each answered with the
// count and the award's id, which settles it either way.
TEST_P(GameServerTest, AReceiptCarriedAfterTheAwardIdIsCheckedBeforeTheAwardCounts) {
  auto ann = backend_.NewPlayer("Ann");
  const std::string record =
      session::SplitRecords(backend_.Body("/rodorEZ_login_nowgg.php", {{"email", ann.email},
                                                                       {"password", "pw-Ann"},
                                                                       {"version", "1.0.0"},
                                                                       {"platform", "Android"},
                                                                       {"receipts", "1"}}))[0];
  // The session from this sign-in, the one that announced receipts, replaces the one NewPlayer
  // gave. It has to happen before Bound, since the requirement belongs to the session and the
  // connection is bound with it.
  ann.session = GetDataValue(record, "session:").value_or("");
  auto c = Bound(ann);
  const std::string player = std::to_string(ann.id);
  // Receipts are stamped with the back end's own clock, which tests can move, and not with the
  // machine's. The stale case lies 8 * 24 * 3600 = 691200 seconds before it.
  const int64_t now = EpochSeconds(backend_.db().Now());
  // The forged receipt carries the same kinds of fields as a real one and differs in the key that
  // signed it, so only the signature check can turn it down.
  auto other_key = adnet::AdvertNetworkKey::Random();
  ASSERT_TRUE(other_key.ok());
  struct Case {
    const char* what;
    uint16_t tag;
    std::string award, receipt;
    int32_t tickets;
  };
  // Two of the six awards count, the first audio and the first video, so the totals run 1, 1, 1,
  // 2, 2, 2. The reused receipt is genuine but was signed for audio, and sending it with a video
  // advert adds nothing.
  const Case cases[] = {
      {"audio, signed by the network", Tags::ADVERT_COMPLETED, "au1",
       backend_.advert_network().Sign("au1", player, "audio", now), 1},
      {"audio, forged", Tags::ADVERT_COMPLETED, "au2", other_key->Sign("au2", player, "audio", now),
       1},
      {"audio, without a receipt", Tags::ADVERT_COMPLETED, "au3", "", 1},
      {"video, signed by the network", Tags::ADVERT_COMPLETED_VIDEO, "vi1",
       backend_.advert_network().Sign("vi1", player, "video", now), 2},
      {"video, the audio's receipt used again", Tags::ADVERT_COMPLETED_VIDEO, "au1",
       backend_.advert_network().Sign("au1", player, "audio", now), 2},
      {"video, a week and more old", Tags::ADVERT_COMPLETED_VIDEO, "vi2",
       backend_.advert_network().Sign("vi2", player, "video", now - 8 * 24 * 3600), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PayloadWriter w;
    if (k.tag == Tags::ADVERT_COMPLETED) w.WriteString("audiomob");
    w.WriteString(k.award);
    // With no receipt the string is left out altogether instead of being sent empty, as a client
    // that has none would do.
    if (!k.receipt.empty()) w.WriteString(k.receipt);
    c->Send(k.tag, w);
    auto m = c->WaitFor(Tags::UPDATE);
    ASSERT_TRUE(m);
    PayloadReader r(m->payload);
    EXPECT_EQ(r.ReadInt32(), k.tickets);
    // The id comes back for refused awards too, so a client can match each answer to its award
    // whether or not the total moved.
    EXPECT_EQ(r.ReadString(), k.award);
  }
}

TEST_P(GameServerTest, AFailingStoreSendsNoMadeUpAnswer) {
  auto ann = backend_.NewPlayer("Ann");
  // The table goes after the account and its session exist and before anything is sent, so signing
  // in can still succeed while whatever reads the counters fails.
  backend_.DropTable("counters");
  GameClient c;
  ASSERT_TRUE(c.Connect(backend_.address()));
  PayloadWriter audiomob;
  audiomob.WriteString("audiomob");
  struct Step {
    const char* name;
    std::function<void()> send;
    uint16_t unanswered;
  };
  // The steps share one connection and depend on their order: SET_NAME binds it, and without that
  // the other two would go unanswered for a different reason. The lambdas hold c and audiomob by
  // reference, so both must outlive this array.
  const Step steps[] = {
      {"SET_NAME", [&] { c.SetName(ann.email, ann.session); }, Tags::PLAYER_DATA},
      {"ADVERT_COMPLETED", [&] { c.Send(Tags::ADVERT_COMPLETED, audiomob); }, Tags::UPDATE},
      {"LEADERBOARD", [&] { c.Send(Tags::LEADERBOARD); }, Tags::LEADERBOARD},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.send();
    c.Send(Tags::FETCH_CHAT);
    ASSERT_TRUE(c.WaitFor(Tags::FETCH_CHAT));
    // A wait of zero is enough, because the chat feed was requested later and has already arrived.
    // An answer to the step would have come before it.
    EXPECT_FALSE(c.WaitFor(step.unanswered, std::chrono::milliseconds(0)));
  }
  // The connection was bound before the player data failed: it stays usable.
  EXPECT_EQ(backend_.game().bound_count(), 1u);
}

TEST_P(GameServerTest, LeaderboardResultsAndChatFeedAsStringArrays) {
  auto ann = backend_.NewPlayer("Ann Lee");
  auto c = Bound(ann);
  int64_t tickets = 0;
  // Two audio awards give the leaderboard entry its leading 2. The name travels URL-encoded, which
  // turns the space in "Ann Lee" into a plus sign.
  ASSERT_TRUE(backend_.db().AwardAdvert(ann.id, AdvertKind::kAudio, 5, tickets).ok());
  ASSERT_TRUE(backend_.db().AwardAdvert(ann.id, AdvertKind::kAudio, 5, tickets).ok());
  c->Send(Tags::LEADERBOARD);
  auto m = c->WaitFor(Tags::LEADERBOARD);
  ASSERT_TRUE(m);
  EXPECT_EQ(ReadArray(*m), std::vector<std::string>{"2#Ann+Lee"});

  // The messages enter through the service and not over the link, so what is tested here is the
  // feed request alone. The second text has spaces and an ampersand to show that encoding and
  // decoding agree.
  ASSERT_TRUE(backend_.service().HandleChatText(ann.id, "first").ok());
  ASSERT_TRUE(backend_.service().HandleChatText(ann.id, "second & more").ok());
  c->Send(Tags::FETCH_CHAT);
  m = c->WaitFor(Tags::FETCH_CHAT);
  ASSERT_TRUE(m);
  auto feed = ReadArray(*m);
  ASSERT_EQ(feed.size(), 2u);
  // The feed runs from newest to oldest, so the message posted last is at index 0. A record has
  // four fields: time, name, text and id.
  auto newest = SplitListRecord(feed[0]);
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0], "2026-12-22 10:00");
  EXPECT_EQ(wire::UrlDecode(newest[1]), "Ann Lee");
  EXPECT_EQ(wire::UrlDecode(newest[2]), "second & more");
  EXPECT_TRUE(ParseInt32(newest[3]));

  backend_.AdvanceSeconds(2 * 3600);  // past 12:00: the draw runs
  c->Send(Tags::PREVIOUS_WINNERS);
  m = c->WaitFor(Tags::PREVIOUS_WINNERS);
  ASSERT_TRUE(m);
  auto results = ReadArray(*m);
  ASSERT_EQ(results.size(), 1u);
  auto fields = SplitListRecord(results[0]);
  // Checked as a minimum, because the lines below index up to field 4 and would read past the end
  // of a shorter record.
  ASSERT_GE(fields.size(), 5u);
  EXPECT_EQ(wire::UrlDecode(fields[3]), "Ann Lee");
  EXPECT_EQ(fields[2], "2");
  EXPECT_EQ(fields[4], "0");
}

TEST_P(GameServerTest, ChatReachesEveryPlayerAndModeratorDeletesAreBroadcast) {
  auto ann = backend_.NewPlayer("Ann");
  auto mod = backend_.NewPlayer("Mod", /*admin=*/true);
  auto a = Bound(ann);
  auto b = Bound(mod);
  // This client is connected but never sends SET_NAME. It stands for the connections a broadcast
  // has to leave out.
  GameClient unbound;
  ASSERT_TRUE(unbound.Connect(backend_.address()));
  PayloadWriter w;
  w.WriteString("hello all");
  a->Send(Tags::SEND_CHAT, w);
  std::string id;
  // The sender is in this list too: Ann's own message comes back to her with its id, as it does to
  // the moderator.
  for (GameClient* c : {a.get(), b.get()}) {
    auto m = c->WaitFor(Tags::SEND_CHAT);
    ASSERT_TRUE(m);
    auto fields = SplitListRecord(ReadText(*m));
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(wire::UrlDecode(fields[1]), "Ann");
    EXPECT_EQ(wire::UrlDecode(fields[2]), "hello all");
    id = fields[3];
  }
  EXPECT_FALSE(unbound.WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(200)));
  // A player's delete over the web is refused and broadcasts nothing.
  backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(ann.id)},
                                      {"message", "rodorEZdelete" + id},
                                      {"name", "Ann"},
                                      {"session", ann.session}});
  // Also clears the ground for the next step: a REPORT_CHAT seen after this wait can only stem
  // from the moderator's delete.
  EXPECT_FALSE(a->WaitFor(Tags::REPORT_CHAT, std::chrono::milliseconds(300)));
  // The moderator's delete reaches every connected player as REPORT_CHAT.
  backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(mod.id)},
                                      {"message", "rodorEZdelete" + id},
                                      {"name", "Mod"},
                                      {"session", mod.session}});
  for (GameClient* c : {a.get(), b.get()}) {
    auto m = c->WaitFor(Tags::REPORT_CHAT);
    ASSERT_TRUE(m);
    EXPECT_EQ(ReadText(*m), id);
  }
}

// What reaches the other players over either door shows what it says: no
// control, invisible or bidirectional-control character is stored or broadcast.
TEST_P(GameServerTest, ChatLosesControlAndBidiCharactersOverBothDoors) {
  // Ann sends 12 cases with a marker each over two doors, 48 messages in quick succession. Both
  // the player's and the connection's burst limits are raised so that none is held back by the
  // rate limit.
  backend_.settings().Update(
      [](ServiceSettings& s) { s.chat_burst = s.connection_chat_burst = 1000; });
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  auto a = Bound(ann);
  auto b = Bound(bob);
  struct Case {
    const char* what;
    std::string sent;
    const char* shown;  // nullptr: nothing is posted
  };
  // Line breaks and tabs become spaces, one for each character, so CR LF leaves two. Hidden
  // characters vanish without a gap, and an invalid byte becomes the replacement character. The
  // NUL case needs its explicit length of 8, or the string would end at the zero. The override's
  // literal is split because a hex escape would otherwise swallow the letters "def" as digits.
  const Case cases[] = {
      {"an escape sequence", "red \x1B[31mtext", "red [31mtext"},
      {"a NUL", std::string("nul\0byte", 8), "nulbyte"},
      {"CR LF", "two\r\nlines", "two  lines"},
      {"a tab", "a\tb", "a b"},
      {"a right-to-left override",
       "abc\xE2\x80\xAE"
       "def",
       "abcdef"},
      {"a zero-width space", "zero\xE2\x80\x8Bwidth", "zerowidth"},
      {"a byte-order mark", "\xEF\xBB\xBFhello", "hello"},
      {"a line separator", "one\xE2\x80\xA8two", "one two"},
      {"accents and an emoji stay", "caf\xC3\xA9 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xF0\x9F\x8E\x89"},
      {"only hidden characters", "\xE2\x80\x8B\xE2\x80\xAE", nullptr},
      {"only line breaks", "\r\n\r\n", nullptr},
      {"not UTF-8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  // The counter runs on across both doors, so no two markers are alike and a late one cannot be
  // taken for the current case's.
  int sentinel = 0;
  for (bool over_web : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (over_web ? " over the web" : " over the link"));
      auto send = [&](const std::string& text) {
        if (over_web) {
          backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(ann.id)},
                                              {"message", text},
                                              {"name", "Ann"},
                                              {"session", ann.session}});
        } else {
          PayloadWriter w;
          w.WriteString(text);
          a->Send(Tags::SEND_CHAT, w);
        }
      };
      send(c.sent);
      // A marker after it: the next message Bob gets is the case's, or the marker.
      const std::string marker = "marker " + std::to_string(sentinel++);
      send(marker);
      auto m = b->WaitFor(Tags::SEND_CHAT);
      ASSERT_TRUE(m);
      auto fields = SplitListRecord(ReadText(*m));
      ASSERT_EQ(fields.size(), 4u);
      // A text with nothing visible left is not posted, so the marker is the first thing Bob gets.
      // There is then no second message to wait for and no stored text to compare.
      if (!c.shown) {
        EXPECT_EQ(wire::UrlDecode(fields[2]), marker);
        continue;
      }
      EXPECT_EQ(wire::UrlDecode(fields[2]), c.shown);
      auto next = b->WaitFor(Tags::SEND_CHAT);
      ASSERT_TRUE(next);
      EXPECT_EQ(wire::UrlDecode(SplitListRecord(ReadText(*next)).at(2)), marker);
      // The store keeps what was shown, never the hidden characters.
      auto feed = backend_.db().RecentChat(bob.id, 2).value();
      // The newest message comes first: the marker is at index 0 and the case's text at index 1.
      ASSERT_EQ(feed.size(), 2u);
      EXPECT_EQ(feed[1].text, c.shown);
    }
  }
}

// The store's connections ended by the server, as a restart of PostgreSQL ends
// them: the next chat message is stored and broadcast (the blocks of its author
// read on a fresh connection), round after round.
TEST(PgRestartTest, AfterTheServerEndsTheStoresConnectionsTheNextChatIsBroadcast) {
  // A plain TEST with its own back end, since cutting server connections concerns PostgreSQL only
  // and the fixture would repeat the test on the other store.
  BackendOptions o;
  o.postgres = true;
  o.settings.idle_timeout_s = 3600;
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  auto bound = [&](const Backend::Player& p) {
    auto c = std::make_unique<GameClient>();
    EXPECT_TRUE(c->Connect(backend.address()));
    c->SetName(p.email, p.session, "1.0.0", "device-" + p.name);
    EXPECT_TRUE(c->WaitFor(Tags::PLAYER_DATA));
    return c;
  };
  auto ann = backend.NewPlayer("Ann");
  auto bob = backend.NewPlayer("Bob");
  auto a = bound(ann);
  auto b = bound(bob);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Some of the pool's connections are busy then idle before each cut.
    EXPECT_TRUE(backend.db().Leaderboard(10).ok());
    // The cut must have ended at least one connection. Otherwise the round would pass without
    // having tested any recovery.
    EXPECT_GT(backend.CutStoreConnections(), 0);
    // The round number makes each text different, so a message left from an earlier round cannot
    // satisfy the checks below.
    const std::string text = "after cut " + std::to_string(round);
    PayloadWriter w;
    w.WriteString(text);
    a->Send(Tags::SEND_CHAT, w);
    auto m = b->WaitFor(Tags::SEND_CHAT);
    ASSERT_TRUE(m);
    EXPECT_EQ(wire::UrlDecode(SplitListRecord(ReadText(*m)).at(2)), text);
    auto feed = backend.db().RecentChat(bob.id, 1);
    ASSERT_TRUE(feed.ok()) << feed.error().message;
    ASSERT_EQ(feed->size(), 1u);
    EXPECT_EQ((*feed)[0].text, text);
  }
}

TEST_P(GameServerTest, ReportAndBlockOverTheLinkAndModeratorCommandsRefusedForPlayers) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  auto a = Bound(ann);
  auto b = Bound(bob);
  auto posted = backend_.service().HandleChatText(ann.id, "hello")->posted;
  ASSERT_TRUE(posted);
  const int64_t id = posted->id;
  // Both clients take the broadcast of "hello" off the link first. Without this, the later check
  // that Bob gets no SEND_CHAT would find this old message.
  ASSERT_TRUE(a->WaitFor(Tags::SEND_CHAT));
  ASSERT_TRUE(b->WaitFor(Tags::SEND_CHAT));
  // Bob reports, then tries the moderators' commands in a chat message: nothing is
  // removed and nothing is broadcast.
  PayloadWriter report;
  report.WriteString(std::to_string(id));
  b->Send(Tags::REPORT_CHAT, report);
  // The moderators' commands are a prefix followed directly by the message id. From an ordinary
  // player they must neither take effect nor appear as chat text, which is why both tags are
  // checked below.
  for (const char* command : {"rodorEZdelete", "rodorEZban"}) {
    PayloadWriter w;
    w.WriteString(command + std::to_string(id));
    b->Send(Tags::SEND_CHAT, w);
  }
  EXPECT_FALSE(a->WaitFor(Tags::REPORT_CHAT, std::chrono::milliseconds(300)));
  EXPECT_FALSE(b->WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(10)));
  // The store is asked directly, so a delete or a ban that went through without any broadcast
  // would still be noticed.
  EXPECT_FALSE(*backend_.db().IsMessageDeleted(id));
  EXPECT_FALSE(backend_.db().FindPlayerById(ann.id).value()->banned);
  // Blocking hides Ann's message from Bob's feed only.
  b->Send(Tags::BLOCK_CHAT, report);
  // The block carried a message id, the same payload as the report, and not a player id. It and
  // this request go over one connection and are handled in order, so the feed already reflects the
  // block.
  b->Send(Tags::FETCH_CHAT);
  auto feed = b->WaitFor(Tags::FETCH_CHAT);
  ASSERT_TRUE(feed);
  EXPECT_TRUE(ReadArray(*feed).empty());
  a->Send(Tags::FETCH_CHAT);
  feed = a->WaitFor(Tags::FETCH_CHAT);
  ASSERT_TRUE(feed);
  EXPECT_EQ(ReadArray(*feed).size(), 1u);
}

TEST_P(GameServerTest, ABlockedAuthorsNextMessageDoesNotReachTheBlocker) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  auto cy = backend_.NewPlayer("Cy");
  auto a = Bound(ann);
  auto b = Bound(bob);
  auto c = Bound(cy);
  auto send = [](GameClient& client, const std::string& text) {
    PayloadWriter w;
    w.WriteString(text);
    client.Send(Tags::SEND_CHAT, w);
  };
  send(*a, "before the block");
  // Each client takes the first message here, so that from now on the next SEND_CHAT at any of
  // them is one sent after the block.
  for (GameClient* g : {a.get(), b.get(), c.get()}) ASSERT_TRUE(g->WaitFor(Tags::SEND_CHAT));
  // Bob blocks Ann over the web, as the client's moderation box does.
  auto first = backend_.db().RecentChat(bob.id, 1).value();
  ASSERT_EQ(first.size(), 1u);
  // The command names a message, and the block applies to its author. That is why the id of Ann's
  // stored message is looked up first.
  backend_.Body("/rodorEZ_chat.php", {{"player_id", std::to_string(bob.id)},
                                      {"message", "rodorEZblocked" + std::to_string(first[0].id)},
                                      {"name", "Bob"},
                                      {"session", bob.session}});
  send(*a, "after the block");
  // Cy's message after Ann's shows that Bob's link delivers in order: had Ann's
  // reached Bob, it would be there before Cy's.
  ASSERT_TRUE(a->WaitFor(Tags::SEND_CHAT));
  // Cy must have received Ann's message before sending one, which puts the two in a known order on
  // the server.
  ASSERT_TRUE(c->WaitFor(Tags::SEND_CHAT));
  send(*c, "from Cy");
  auto next = b->WaitFor(Tags::SEND_CHAT);
  ASSERT_TRUE(next);
  EXPECT_EQ(wire::UrlDecode(SplitListRecord(ReadText(*next))[2]), "from Cy");
  EXPECT_TRUE(a->WaitFor(Tags::SEND_CHAT));  // Ann still gets the others' messages
}

TEST_P(GameServerTest, ChatRateIsBoundedPerPlayer) {
  // At 0.001 a second a new allowance takes about 1000 seconds, so nothing is refilled during the
  // test and exactly the burst of 3 out of 6 messages gets through.
  backend_.settings().Update([](ServiceSettings& s) {
    s.chat_burst = 3;
    s.chat_per_second = 0.001;
  });
  auto ann = backend_.NewPlayer("Ann");
  auto a = Bound(ann);
  for (int i = 0; i < 6; ++i) {
    PayloadWriter w;
    w.WriteString("m" + std::to_string(i));
    a->Send(Tags::SEND_CHAT, w);
  }
  // Ann counts her own messages as they are broadcast back to her. The loop ends once 300 ms pass
  // without another one.
  int received = 0;
  while (a->WaitFor(Tags::SEND_CHAT, std::chrono::milliseconds(300))) ++received;
  EXPECT_EQ(received, 3);
}

TEST_P(GameServerTest, DeleteAccountNeedsThePasswordCheckFirst) {
  auto ann = backend_.NewPlayer("Ann");
  auto a = Bound(ann);
  a->Send(Tags::DELETE_ACCOUNT);
  EXPECT_FALSE(a->WaitFor(Tags::DELETE_ACCOUNT, std::chrono::milliseconds(300)));
  EXPECT_TRUE(backend_.db().FindPlayerById(ann.id).value());
  // The check is made on the web service with the same session that the connection was bound with,
  // and it is what lets the identical DELETE_ACCOUNT message below succeed.
  ASSERT_EQ(
      backend_.Body("/passwordcheck.php",
                    {{"email", ann.email}, {"sessiontime", ann.session}, {"password", "pw-Ann"}}),
      "success");
  a->Send(Tags::DELETE_ACCOUNT);
  EXPECT_TRUE(a->WaitFor(Tags::DELETE_ACCOUNT));
  EXPECT_FALSE(backend_.db().FindPlayerById(ann.id).value());
}

// An account deleted through either door goes with its sessions, tickets,
// devices and chat messages: it can no longer sign in, its connection no longer
// speaks for it, and the players still showing its messages are told to drop them.
TEST_P(GameServerTest, ADeletedAccountGoesWithItsSessionsTicketsAndChat) {
  for (bool over_the_web : {true, false}) {
    SCOPED_TRACE(over_the_web ? "deleted over the web" : "deleted over the game server");
    // The rounds share one back end, and the first round's Bob is still there in the second.
    // Different names give the new players device ids of their own.
    const std::string name = over_the_web ? "Ann" : "Amy";
    auto ann = backend_.NewPlayer(name);
    auto bob = backend_.NewPlayer("Bob" + name);
    auto a = Bound(ann);
    auto b = Bound(bob);
    PayloadWriter text;
    text.WriteString("bye all");
    a->Send(Tags::SEND_CHAT, text);
    auto posted = b->WaitFor(Tags::SEND_CHAT);
    ASSERT_TRUE(posted);
    const std::string id = SplitListRecord(ReadText(*posted)).at(3);
    PayloadWriter source;
    source.WriteString("audiomob");
    a->Send(Tags::ADVERT_COMPLETED, source);
    ASSERT_TRUE(a->WaitFor(Tags::UPDATE));
    // Sign-in, chat message and advert have left one row for Ann in each of these tables.
    // Asserting the 1 before the deletion gives the 0 afterwards its meaning.
    const std::pair<const char*, const char*> owned[] = {{"sessions", "player_id"},
                                                         {"counters", "player_id"},
                                                         {"devices", "player_id"},
                                                         {"chat_messages", "player_id"}};
    for (auto [table, column] : owned)
      ASSERT_EQ(backend_.CountRows(table, column, ann.id), 1) << table;

    const wire::Form account{
        {"email", ann.email}, {"sessiontime", ann.session}, {"password", "pw-" + name}};
    if (over_the_web) {
      // The web page takes the password in the same request, so it deletes in one step. Over the
      // link the password check has to come first.
      ASSERT_EQ(backend_.Body("/rodorEZ_delete.php", account), "success");
    } else {
      ASSERT_EQ(backend_.Body("/passwordcheck.php", account), "success");
      a->Send(Tags::DELETE_ACCOUNT);
      ASSERT_TRUE(a->WaitFor(Tags::DELETE_ACCOUNT));
    }

    // Bob learns of the removal through the same message as for a moderator's delete, carrying the
    // id of the one message Ann had posted.
    auto removed = b->WaitFor(Tags::REPORT_CHAT);
    ASSERT_TRUE(removed);
    EXPECT_EQ(ReadText(*removed), id);
    for (auto [table, column] : owned)
      EXPECT_EQ(backend_.CountRows(table, column, ann.id), 0) << table;
    EXPECT_EQ(GetDataValue(backend_.SignIn(ann.email, "pw-" + name), "response:"),
              "Email Not Registered");
    // The same form was accepted before the deletion. It is now turned down for its session, which
    // went with the account.
    EXPECT_EQ(backend_.Body("/passwordcheck.php", account), "sessionerror");
    // Ann's client sends on the link it had already bound: the binding must not outlive the
    // account, so an advert that earned an UPDATE earlier gets none.
    a->Send(Tags::ADVERT_COMPLETED, source);
    EXPECT_FALSE(a->WaitFor(Tags::UPDATE, std::chrono::milliseconds(300)));
    b->Send(Tags::FETCH_CHAT);
    auto feed = b->WaitFor(Tags::FETCH_CHAT);
    ASSERT_TRUE(feed);
    for (const std::string& record : ReadArray(*feed))
      EXPECT_NE(SplitListRecord(record).back(), id);
    // The other player is untouched.
    EXPECT_EQ(backend_.CountRows("sessions", "player_id", bob.id), 1);
  }
}

TEST_P(GameServerTest, OversizedFramesCloseTheConnection) {
  backend_.settings().Update([](ServiceSettings&) {});
  auto ann = backend_.NewPlayer("Ann");
  auto a = Bound(ann);
  PayloadWriter w;
  // The string alone is 70 * 1024 = 71680 bytes against a bound of 65536, so the frame is too
  // large whatever its header adds.
  w.WriteString(std::string(70 * 1024, 'x'));  // above the 64 KiB frame bound
  a->Send(Tags::SEND_CHAT, w);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server closes the connection in its own time, so the client's state is polled, for five
  // seconds at most, before the check.
  while (a->raw().IsConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(a->raw().IsConnected());
  // The oversized message must be dropped whole: closing the connection after storing a part of it
  // would fail here.
  EXPECT_TRUE(backend_.db().RecentChat(ann.id, 10)->empty());
}

class IdleTest : public ::testing::Test {
 protected:
  static BackendOptions Options() {
    BackendOptions o;
    // With a one-second limit checked every 100 ms, the logout is due little more than a second
    // after the last activity, well within the five seconds the test allows.
    o.settings.idle_timeout_s = 1;
    o.idle_check = std::chrono::milliseconds(100);
    return o;
  }
  Backend backend_{Options()};
};

TEST_F(IdleTest, IdlePlayersGetInactivityDisconnect) {
  ASSERT_TRUE(backend_.ok());
  auto ann = backend_.NewPlayer("Ann");
  GameClient c;
  ASSERT_TRUE(c.Connect(backend_.address()));
  c.SetName(ann.email, ann.session);
  ASSERT_TRUE(c.WaitFor(Tags::PLAYER_DATA));
  EXPECT_TRUE(c.WaitFor(Tags::INACTIVITY_DISCONNECT, std::chrono::seconds(5)));
  // The count is read as soon as the message has arrived, so the server has to have released the
  // player by the time the client hears of it.
  EXPECT_EQ(backend_.game().bound_count(), 0u);
}

class BindTimeoutTest : public ::testing::Test {
 protected:
  static BackendOptions Options() {
    BackendOptions o;
    // The idle limit is set far away so that a connection closed in this test can only have been
    // closed by the one-second limit for binding.
    o.settings.idle_timeout_s = 3600;
    o.settings.bind_timeout_s = 1;
    o.idle_check = std::chrono::milliseconds(100);
    return o;
  }
  Backend backend_{Options()};
};

TEST_F(BindTimeoutTest, ConnectionsBoundToNoPlayerAreClosedAndBoundOnesStay) {
  ASSERT_TRUE(backend_.ok());
  auto ann = backend_.NewPlayer("Ann");
  // The three clients stand for a bound player, a connection that says nothing and one that keeps
  // talking without binding.
  GameClient bound, silent, busy;
  ASSERT_TRUE(bound.Connect(backend_.address()));
  ASSERT_TRUE(silent.Connect(backend_.address()));
  ASSERT_TRUE(busy.Connect(backend_.address()));
  bound.SetName(ann.email, ann.session);
  ASSERT_TRUE(bound.WaitFor(Tags::PLAYER_DATA));
  // Messages that bind nothing do not keep a connection open.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((silent.raw().IsConnected() || busy.raw().IsConnected()) &&
         std::chrono::steady_clock::now() < deadline) {
    // One request every 50 ms makes about twenty within the one-second limit. Were the limit
    // counted from the last message, this connection would stay open until the deadline.
    busy.Send(Tags::LEADERBOARD);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(silent.raw().IsConnected());
  EXPECT_FALSE(busy.raw().IsConnected());
  // The bound client connected first, so it is older than the two that were closed. Its binding,
  // not its age, is what keeps it open.
  EXPECT_TRUE(bound.raw().IsConnected());
  EXPECT_FALSE(bound.WaitFor(Tags::INACTIVITY_DISCONNECT, std::chrono::milliseconds(10)));
  EXPECT_EQ(backend_.game().bound_count(), 1u);
}

}  // namespace
}  // namespace pd::devserver::testing
