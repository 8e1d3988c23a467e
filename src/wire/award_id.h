// The id a client gives an advert award, so that the back end counts a report
// repeated after a lost answer once. Both ends hold an id to this one rule: the
// client when it reads its award outbox back from its file, the back end when a
// report names an award.
#pragma once

#include <cstddef>
#include <string_view>

namespace pd::wire {

inline constexpr size_t kMaxAwardIdBytes = 64;

// True for 1 to kMaxAwardIdBytes characters of [0-9A-Za-z_-]. The client makes
// 32 lowercase hexadecimal digits; the wider set is what the back end has always
// counted, so that a report of an older or other client is never refused.
bool IsAwardId(std::string_view id);

}  // namespace pd::wire
