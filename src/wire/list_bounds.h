// How many records the client keeps of each list that a server sends it (the
// chat feed, the results of past draws, the ticket leaderboard), the longest
// record of each that a server following the formats sends, and from them the
// largest game-server frame the client accepts. A list longer than its bound
// keeps its first records, which are the newest messages, the latest draws and
// the leading players, since the servers send each list in that order.
#pragma once

#include <algorithm>
#include <cstddef>

namespace pd::wire {

// The chat feed: 200 messages, four times the feed the reference back end sends
// (50): a player scrolls through a few minutes of a busy chat, never more, and
// each message is a built element on screen.
inline constexpr size_t kChatFeedRecords = 200;
// The results: the latest 100 draws, over three months of daily draws (the
// reference back end sends 30); each is a built row.
inline constexpr size_t kResultsRecords = 100;
// The ticket leaderboard: 10,000 players (the reference back end sends 100). Its
// rows are built only where the recyclable view shows them, so the bound is on
// what is kept; 10,000 of the longest records (85 bytes with the separator) still
// fit in one web reply (850,000 of its 1,048,576 bytes).
inline constexpr size_t kLeaderboardRecords = 10000;

// The longest record of each list, in characters; every one is ASCII, since
// names and messages travel URL-encoded (a byte is at most 3 characters).
// A chat record "date#name#message#id": a date of up to 32 characters, a display
// name of up to 24 bytes (72 encoded), a message of up to 500 bytes (the
// reference back end's bound, 1,500 encoded) and an id of up to 20 digits: 1,627,
// taken as 2,048.
inline constexpr size_t kChatRecordChars = 2048;
// A results record "date#prize#tickets#name#hidden#seed#commitment#period": 10,
// up to 16, 11 and 72, 1, two digests of 64 hex digits and 20 digits, with 7
// separators: 265, taken as 512.
inline constexpr size_t kResultRecordChars = 512;
// A leaderboard record "tickets#name": up to 11 and 72 characters: 84, taken as
// 128.
inline constexpr size_t kLeaderboardRecordChars = 128;

// The payload of a string array of `records` strings of `chars` ASCII characters
// each: the count, then per string its byte count and two bytes a character
// (UTF-16).
constexpr size_t StringArrayBytes(size_t records, size_t chars) {
  return 4 + records * (4 + 2 * chars);
}

// The largest frame a server following the formats sends: the flags and tag,
// and the largest of the three lists at its bound (2,600,004 bytes, the
// leaderboard; the chat's is 820,004); every other message is a few fields. A frame announcing more
// closes the connection before anything is allocated for it.
inline constexpr size_t kLargestFrameBytes =
    3 + std::max({StringArrayBytes(kChatFeedRecords, kChatRecordChars),
                  StringArrayBytes(kResultsRecords, kResultRecordChars),
                  StringArrayBytes(kLeaderboardRecords, kLeaderboardRecordChars)});
static_assert(kLargestFrameBytes == 2'600'007);

}  // namespace pd::wire
