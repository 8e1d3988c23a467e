// The form encoding of the web requests: named text fields, in order, sent as
// application/x-www-form-urlencoded, and the URL decoding of the free-text values
// that replies carry. Shared by the client's web client and the back end.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::wire {

// Named text fields, in order, sent as application/x-www-form-urlencoded.
using Form = std::vector<std::pair<std::string, std::string>>;

// URL-encodes a form body (spaces as '+', everything outside A-Z a-z 0-9 - . _ ~
// percent-escaped).
std::string EncodeForm(const Form& form);
std::string UrlEncode(std::string_view text);

// The fields of a form body, in order (a name may repeat); a piece without '='
// is a name with an empty value.
Form DecodeForm(std::string_view body);

// Standard URL decoding: "%XX" escapes and '+' for a space. A '%' not followed by
// two hexadecimal digits is kept as it stands.
std::string UrlDecode(std::string_view text);

}  // namespace pd::wire
