// libFuzzer target: the web service's replies as every controller reads them.
// The body is split into records (';'; also walked piece by piece, and with only
// the first records kept) and list values ('#'), each record is
// searched for the keys the client looks up and for a key taken from the input,
// every value found goes through ParseInt32 (checked against a slow reference)
// and URL decoding.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "session/web_reply.h"
#include "wire/form.h"

namespace {

using pd::fuzz::Check;

// The keys of the sign-in, data, chat and puzzle replies.
constexpr std::array<std::string_view, 20> kKeys = {
    "response:",    "session:",     "id:",      "ref_id:",      "geo:",
    "boost_geo:",   "max_audio:",   "tickets:", "n:",           "m:",
    "da:",          "Easy:",        "Medium:",  "Hard:",        "device_problem:",
    "displayname:", "prize_money:", "version:", "maintenance:", ":"};

void Join(const std::vector<std::string>& pieces, char separator, std::string_view whole) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back(separator);
    joined += pieces[i];
  }
  Check(joined == whole, "split pieces join back to the text");
}

void CheckInt(std::string_view text) {
  const std::optional<int32_t> got = pd::session::ParseInt32(text);
  int64_t want = 0;
  const bool valid = pd::fuzz::ReferenceInteger(text, " \t\n\r\v\f", INT32_MIN, INT32_MAX, &want);
  Check(got.has_value() == valid, "ParseInt32 accepts exactly the decimal int32 texts");
  if (got) Check(*got == want, "ParseInt32 gives the value the text spells");
}

void CheckValue(std::string_view record, std::string_view key) {
  const std::optional<std::string> value = pd::session::GetDataValue(record, key);
  const size_t at = record.find(key);
  Check(value.has_value() == (at != std::string_view::npos), "a value exactly when the key occurs");
  if (!value) return;
  Check(value->find('|') == std::string::npos, "a value stops at the next '|'");
  Check(record.substr(at + key.size(), value->size()) == *value,
        "the value follows the first occurrence");
  CheckInt(*value);
  const std::string decoded = pd::wire::UrlDecode(*value);
  Check(decoded.size() <= value->size(), "URL decoding never lengthens a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = pd::fuzz::AsText(data, size);
  const std::vector<std::string> records = pd::session::SplitRecords(body);
  Join(records, ';', body);
  // Walking the pieces and keeping only the first few give the same records.
  size_t walked = 0;
  for (std::string_view piece : pd::session::Pieces(body, ';')) {
    Check(walked < records.size() && piece == records[walked], "the pieces walked are the records");
    ++walked;
  }
  Check(walked == records.size(), "as many pieces walked as records split");
  const size_t keep = size == 0 ? 1 : data[0] % 4 + 1;
  const std::vector<std::string> first = pd::session::SplitRecords(body, keep);
  Check(first.size() == std::min(keep, records.size()),
        "keep makes that many records, or all there are");
  for (size_t i = 0; i < first.size(); ++i)
    Check(first[i] == records[i], "the records kept are the first ones");

  for (const std::string& record : records) {
    Join(pd::session::SplitListRecord(record), '#', record);
    for (std::string_view key : kKeys) CheckValue(record, key);
    // A key named by the record itself: its text up to the first ':'.
    if (size_t colon = record.find(':'); colon != std::string::npos) {
      CheckValue(record, std::string_view(record).substr(0, colon + 1));
    }
    Check(pd::wire::UrlDecode(pd::wire::UrlEncode(record)) == record,
          "URL decoding undoes URL encoding");
  }
  CheckInt(body);
  return 0;
}
