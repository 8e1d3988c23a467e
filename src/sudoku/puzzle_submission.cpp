#include "sudoku/puzzle_submission.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "sudoku/puzzle_progress.h"

namespace pd::sudoku {

using session::Data;
using session::IsRetryOutcome;
using session::Library;
using session::Player;

namespace {
constexpr std::string_view kSubmitPath = "/rodorEZ_submit_sudoku.php";
}  // namespace

wire::Form SubmissionForm(const std::string& difficulty, const std::string& player_id,
                          const platform::Preferences& prefs, const std::string& session) {
  const Difficulty* d = FindDifficulty(difficulty);
  wire::Form form{{"difficulty", d ? difficulty : std::string()}, {"player_id", player_id}};
  if (d) {
    for (int k = 0; k < kCells; ++k)
      form.emplace_back(std::to_string(k), std::to_string(prefs.GetInt(CellKey(*d, k))));
  }
  // Session binding: the reference back end grades a board only for the
  // player the session belongs to; other servers ignore the field.
  form.emplace_back("session", session);
  return form;
}

platform::Task PuzzleSubmission::Run() {
  co_await platform::NextFrame();
  platform::Engine& engine = owner_.component.engine();
  Library* library = owner_.library;
  // The difficulty of this board, kept for the reply: the player may open
  // another board while the post is in flight.
  const Difficulty* submitted = FindDifficulty(owner_.sudoku_active_difficulty);
  std::optional<std::string> id = library ? library->String("id") : std::nullopt;
  // Written by the sign-in before this scene loads. Should it be missing, the
  // board still goes out so that the server's refusal answers it.
  if (!id) spdlog::error("sudoku: no player id for the submission");
  wire::Form form = SubmissionForm(owner_.sudoku_active_difficulty, id.value_or(""), engine.prefs(),
                                   library ? library->session : std::string());
  owner_.url = engine.settings().web_base_url + std::string(kSubmitPath);
  platform::WebResult reply = co_await engine.web().Post(owner_.url, std::move(form));
  if (IsRetryOutcome(reply)) {
    owner_.hooks.retry("submitSudoku");
    co_return;
  }
  if (reply.body != "correct") {
    spdlog::info("sudoku: the {} board was not accepted ('{}')",
                 submitted ? submitted->word : "unknown", reply.body.substr(0, 40));
    // The board stays open for changes: closing the review goes back to it, not
    // to the completion panel's "Submit?" of the board just refused.
    platform::ShowCanvas(engine, "Canvas_Sudoku_Complete", false);
    platform::ShowCanvas(engine, "Canvas_Sudoku_Wrong", true);
    co_return;
  }
  platform::ShowCanvas(engine, "Canvas_Sudoku_Complete", false);
  platform::ShowCanvas(engine, "Canvas_Sudoku_Correct", true);
  Player& player = Data::Instance().player;
  if (submitted) player.*submitted->solved = 1;
  if (submitted && FindDifficulty(owner_.sudoku_active_difficulty) == submitted)
    ShowSubmitState(engine, submitted);
  // The gem effect, the ticket and the display refresh, in that order.
  owner_.hooks.visualise_gem(1);
  player.tickets += 1;
  owner_.hooks.update_advert_display();
}

void PuzzleSubmission::CloseReview() {
  platform::ShowCanvas(owner_.component.engine(), "Canvas_Sudoku_Correct", false);
  platform::ShowCanvas(owner_.component.engine(), "Canvas_Sudoku_Wrong", false);
}

}  // namespace pd::sudoku
