// The game-server message tags, carried on the wire as the frame's 16-bit tag.
// Their type is `Tags::Tag`, the name the handlers and send operations are
// written against (`Tags::SET_NAME`); `Tag` is the short form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pd::wire {

struct Tags {
  enum Tag : uint16_t {
    SET_NAME = 0,
    GET_INITIAL_DATA = 1,
    VERSION_MISSMATCH = 2,
    PLAYER_DATA = 3,
    CLICK = 4,
    UPDATE = 5,
    BUY = 6,
    ADVERT_START = 7,
    ADVERT_STOP = 8,
    VIDEO = 9,
    RANKINGS = 10,
    DELETE_ACCOUNT = 11,
    ADVERT_COMPLETED = 12,
    PAUSE = 13,
    UNPAUSE = 14,
    INACTIVITY_DISCONNECT = 15,
    MAINTENANCE = 16,
    TRACK_CLICK = 17,
    RANKINGS_ADD = 18,
    RATIC = 19,
    FETCH_UPDATE = 20,
    BOOST_ON = 21,
    BOOST_OFF = 22,
    ADVERT_COMPLETED_VIDEO = 23,
    VIDEO_ON = 24,
    VIDEO_OFF = 25,
    PREVIOUS_WINNERS = 26,
    DEVICE_ID = 27,
    BUY_BOOST = 28,
    FETCH_CHAT = 29,
    SEND_CHAT = 30,
    REPORT_CHAT = 31,
    FETCH_SUDOKU = 32,
    BLOCK_CHAT = 33,
    LEADERBOARD = 34,
    RECONNECT_ME = 35,
  };
};
using Tag = Tags::Tag;

inline constexpr uint16_t kLastTag = Tags::RECONNECT_ME;

// The enumeration name of `tag` ("PLAYER_DATA"), or nullopt for a value outside it.
std::optional<std::string_view> TagName(uint16_t tag);
// The name, or the decimal number for a value outside the enumeration.
std::string TagText(uint16_t tag);

}  // namespace pd::wire
