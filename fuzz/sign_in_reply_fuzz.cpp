// libFuzzer target: the sign-in reply read into the session state, as the title
// screen reads record 0 of the body before it looks at "response:".
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "signin/sign_in_reply.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pd::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> records = pd::SplitRecords(pd::fuzz::AsText(data, size));
  const std::string& record = records.front();
  pd::Library library;
  pd::Data shared;
  const pd::SignInRead read = pd::ReadSignInRecord(record, library, shared);
  Check(read.ok == read.failed_key.empty(), "a read fails exactly when it names a key");
  if (!read.ok) return 0;
  Check(read.outcome.response == pd::GetDataValue(record, "response:"), "the outcome is the response value");
  Check(library.session == pd::GetDataValue(record, "session:"), "the session is stored as sent");
  Check(shared.geo == pd::GetDataValue(record, "geo:"), "the country is stored as sent");
  return 0;
}
