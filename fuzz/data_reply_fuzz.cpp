// libFuzzer target: the player's data reply read into the session state, as the
// main menu reads record 0 of the body on the web path.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "menu/data_reply.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pd::fuzz::QuietLogs();
  return 0;
}

// Only the first record is read, into a Library and a Data made for this input, so no stored field
// carries over from an earlier one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> records = pd::SplitRecords(pd::fuzz::AsText(data, size));
  // front() needs at least one record, so SplitRecords must return one even for an empty body.
  const std::string& record = records.front();
  pd::Library library;
  pd::Data shared;
  const pd::DataReplyRead read = pd::ReadDataRecord(record, library, shared);
  Check((read.outcome == pd::DataReplyRead::kUnreadable) == !read.failed_key.empty(),
        "an unreadable reply names its key");
  if (read.outcome == pd::DataReplyRead::kUnreadable) return 0;
  // Checked before the no-player exit because the id text must be stored for that outcome too: a
  // record "id:0|" must leave "0".
  Check(library.String("id") == pd::GetDataValue(record, "id:"), "the id text is stored as sent");
  if (read.outcome == pd::DataReplyRead::kNoPlayer) {
    Check(shared.player.Id <= 0, "no player means an id of 0 or less");
    return 0;
  }
  Check(shared.player.Id > 0, "a read reply names a player");
  Check(shared.player.DisplayName == pd::GetDataValue(record, "displayname:"), "the name is stored as sent");
  return 0;
}
