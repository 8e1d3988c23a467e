// libFuzzer target: the readers of record 0 of a field reply: the sign-in reply's
// (title screen) and the player's data reply's (main menu, web path), each over a
// fresh session state, and the puzzle fetch reply's three grids.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "menu/data_reply.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "signin/sign_in_reply.h"
#include "sudoku/puzzle_grid.h"

namespace {

using pd::fuzz::Check;

// Reads into its own Library and Data, then looks each key up again with GetDataValue and
// compares, so a value put in the wrong field is caught.
void SignIn(const std::string& record) {
  pd::session::Library library;
  pd::session::Data shared;
  const pd::signin::SignInRead read = pd::signin::ReadSignInRecord(record, library, shared);
  Check(read.ok == read.failed_key.empty(), "a sign-in read fails exactly when it names a key");
  // After a failed read the stored fields are not checked, since only a complete read has to fill
  // them.
  if (!read.ok) return;
  // A value runs from its key to the next '|', so "response:ok|geo:FR" must give "ok" here and
  // "FR" for geo.
  Check(read.outcome.response == pd::session::GetDataValue(record, "response:"),
        "the outcome is the response value");
  Check(library.session == pd::session::GetDataValue(record, "session:"),
        "the session is stored as sent");
  Check(shared.geo == pd::session::GetDataValue(record, "geo:"), "the country is stored as sent");
}

void PlayerData(const std::string& record) {
  pd::session::Library library;
  pd::session::Data shared;
  const pd::menu::DataReplyRead read = pd::menu::ReadDataRecord(record, library, shared);
  // Both sides must agree: an unreadable outcome without a key fails, and so does a key named
  // alongside another outcome.
  Check((read.outcome == pd::menu::DataReplyRead::kUnreadable) == !read.failed_key.empty(),
        "an unreadable data reply names its key");
  if (read.outcome == pd::menu::DataReplyRead::kUnreadable) return;
  // Checked before the no-player branch, so the id text must be stored for "id:0" too.
  Check(library.String("id") == pd::session::GetDataValue(record, "id:"),
        "the id text is stored as sent");
  if (read.outcome == pd::menu::DataReplyRead::kNoPlayer) {
    Check(shared.player.Id <= 0, "no player means an id of 0 or less");
    return;
  }
  Check(shared.player.Id > 0, "a read reply names a player");
  Check(shared.player.DisplayName == pd::session::GetDataValue(record, "displayname:"),
        "the name is stored as sent");
}

void Grids(const std::string& record) {
  for (const char* key : {"Easy:", "Medium:", "Hard:"}) {
    const pd::Result<pd::sudoku::Cells> cells = pd::sudoku::ReadGrid(record, key);
    // A refused grid is a valid result; the loop goes on so the other two keys are still tried.
    if (!cells.ok()) continue;
    for (int cell : *cells) Check(cell >= 0 && cell <= 9, "a grid holds digits 0 to 9 only");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Records end at ';', so "a;b" tests only "a". The calls to front() need at least one record,
  // even from empty input.
  const std::vector<std::string> records = pd::session::SplitRecords(pd::fuzz::AsText(data, size));
  SignIn(records.front());
  PlayerData(records.front());
  Grids(records.front());
  return 0;
}
