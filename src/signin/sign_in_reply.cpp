/*
 * Turns one sign-in record into session state by asking a small reader for one key after another.
 * The reader and ReadSignInRecord share a single SignInRead whose failed_key is both the report
 * and the stop signal: after the first failure the remaining reads yield nothing and their targets
 * keep the values they had. Session, hash and id go to the Library, geo, network and advert values
 * to Data, and the outcome texts back to the caller.
 */
#include "signin/sign_in_reply.h"

#include <optional>

#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"

namespace pd::signin {

using session::Data;
using session::GetDataValue;
using session::Library;
using session::ParseInt32;
using session::SplitListRecord;

namespace {

// Reads one key after another; the first failure is kept and later reads are
// skipped, so the caller sees which key broke the reply.
class RecordReader {
 public:
  RecordReader(const std::string& record, SignInRead& out) : record_(record), out_(out) {}

  std::optional<std::string> Text(const char* key) {
    if (failed()) return std::nullopt;
    auto v = GetDataValue(record_, key);
    if (!v) Fail(key, "key missing");
    return v;
  }
  std::optional<int32_t> Int(const char* key) {
    auto text = Text(key);
    if (!text) return std::nullopt;
    auto v = ParseInt32(*text);
    if (!v) Fail(key, "not a decimal int32: '" + *text + "'");
    return v;
  }
  void Fail(const char* key, std::string problem) {
    if (failed()) return;
    out_.failed_key = key;
    out_.problem = std::move(problem);
  }
  // The key name is itself the flag, so Fail must be given a non-empty key.
  bool failed() const { return !out_.failed_key.empty(); }

 private:
  const std::string& record_;
  SignInRead& out_;
};

}  // namespace

SignInRead ReadSignInRecord(const std::string& record, Library& library, Data& data) {
  SignInRead out;
  RecordReader r(record, out);

  if (auto v = r.Text("session:")) library.session = *v;
  if (auto v = r.Text("hash:")) library.hash = *v;
  if (auto v = r.Text("id:")) library.strings["id"] = *v;
  if (auto v = r.Text("maintenance:")) out.outcome.maintenance = *v;
  if (auto v = r.Text("version:")) out.outcome.version = *v;
  if (auto v = r.Text("vnumber:")) out.outcome.vnumber = *v;
  // Has to be stored before "boost_geo:" is handled, which compares its country with this value.
  if (auto v = r.Text("geo:")) data.geo = *v;
  if (auto v = r.Int("vpn:")) data.vpn = *v;
  if (auto v = r.Int("proxy:")) data.proxy = *v;
  if (auto v = r.Int("tor:")) data.tor = *v;
  if (auto v = r.Int("relay:")) data.relay = *v;
  if (auto v = r.Int("max_audio:")) data.max_audio = *v;
  if (auto v = r.Int("max_video:")) data.max_video = *v;
  if (auto v = r.Text("ref_id:")) data.ref_id = *v;

  // One entry "<country>#<number>"; the value was already cut at the first '|'.
  if (auto entry = r.Text("boost_geo:")) {
    auto parts = SplitListRecord(*entry);
    // "GB#" passes this test with the parts "GB" and ""; the empty count then fails in the next
    // branch.
    if (parts.size() < 2) {
      r.Fail("boost_geo:", "entry without '#': '" + *entry + "'");
    } else if (auto n = ParseInt32(parts[1]); !n) {
      r.Fail("boost_geo:", "count is not a decimal int32: '" + parts[1] + "'");
    } else if (parts[0] == data.geo) {
      // With geo "GB", the entry "GB#12" stores 12, while "US#12" leaves the earlier value and is
      // no failure.
      data.audiomob = *n;
    }
  }

  // Read last, so a failure at an earlier key leaves the response empty; callers have to look at
  // ok first.
  if (auto v = r.Text("response:")) out.outcome.response = *v;
  out.ok = !r.failed();
  return out;
}

}  // namespace pd::signin
