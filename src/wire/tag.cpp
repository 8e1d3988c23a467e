/*
 * Maps message tags to their names by using the tag's value as an array index.
 */
#include "wire/tag.h"

#include <array>

namespace pd::wire {

namespace {
// The order must follow the enumeration's values. A surplus name fails to compile, but a missing
// one shifts those after it and leaves an empty name at the end.
constexpr std::array<std::string_view, kLastTag + 1> kNames = {
    "SET_NAME",
    "GET_INITIAL_DATA",
    "VERSION_MISSMATCH",
    "PLAYER_DATA",
    "CLICK",
    "UPDATE",
    "BUY",
    "ADVERT_START",
    "ADVERT_STOP",
    "VIDEO",
    "RANKINGS",
    "DELETE_ACCOUNT",
    "ADVERT_COMPLETED",
    "PAUSE",
    "UNPAUSE",
    "INACTIVITY_DISCONNECT",
    "MAINTENANCE",
    "TRACK_CLICK",
    "RANKINGS_ADD",
    "RATIC",
    "FETCH_UPDATE",
    "BOOST_ON",
    "BOOST_OFF",
    "ADVERT_COMPLETED_VIDEO",
    "VIDEO_ON",
    "VIDEO_OFF",
    "PREVIOUS_WINNERS",
    "DEVICE_ID",
    "BUY_BOOST",
    "FETCH_CHAT",
    "SEND_CHAT",
    "REPORT_CHAT",
    "FETCH_SUDOKU",
    "BLOCK_CHAT",
    "LEADERBOARD",
    "RECONNECT_ME",
};
}  // namespace

std::optional<std::string_view> TagName(uint16_t tag) {
  // The type is unsigned, so one bound suffices: 35 has a name, 36 does not.
  if (tag > kLastTag) return std::nullopt;
  return kNames[tag];
}

std::string TagText(uint16_t tag) {
  if (auto name = TagName(tag)) return std::string(*name);
  return std::to_string(tag);
}

}  // namespace pd::wire
