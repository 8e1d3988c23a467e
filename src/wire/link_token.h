// The token that names the signed-in player on the game-server link: a one-way
// hash of the session, so that what travels on the plain TCP link cannot be used
// on the web service, where only the session itself is accepted. Both ends make
// it: the client to send, the back end to know the token of the session it gave.
#pragma once

#include <string>
#include <string_view>

namespace pd::wire {

// BLAKE2b (libsodium's crypto_generichash, 32 bytes, no key) of the text
// "prizedraw game-link" followed by `session`, as 64 lowercase hex digits.
std::string LinkToken(std::string_view session);

}  // namespace pd::wire
