// Sending a board to the web service, which alone decides whether it is solved
// ("/rodorEZ_submit_sudoku.php"), and the two outcomes: a correct board marks its
// difficulty solved and earns one ticket with the gem effect; any other reply
// shows the wrong-board panel. The main menu owns it (handing it an Owner); its
// task is restarted by name ("submitSudoku") after a failed exchange.
#pragma once

#include <string>

#include "platform/task.h"
#include "sudoku/owner.h"
#include "wire/form.h"

namespace pd::platform {
class Preferences;
}  // namespace pd::platform

namespace pd::sudoku {

// The submission form: "difficulty", "player_id", then "0" to "80" with the int
// stored under each cell's key (givens included, since drawing the board stored
// them), then the session. With no known difficulty the cells are left out and
// "difficulty" is empty.
wire::Form SubmissionForm(const std::string& difficulty, const std::string& player_id,
                          const platform::Preferences& prefs, const std::string& session);

class PuzzleSubmission {
 public:
  explicit PuzzleSubmission(const Owner& owner) : owner_(owner) {}

  // submitSudoku: one frame, the post, then the outcome. A connection error or
  // an empty reply starts a fresh task after the owner's wait (it reads the store
  // again).
  platform::Task Run();
  // close_sudoku_review: hides both result panels.
  void CloseReview();

 private:
  const Owner& owner_;
};

}  // namespace pd::sudoku
