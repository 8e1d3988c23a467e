#include "sudoku/puzzle_fetch.h"

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/web_reply.h"
#include "sudoku/puzzle_progress.h"

namespace pd::sudoku {

using session::Data;
using session::IsRetryOutcome;
using session::Player;
using session::SplitRecords;
using session::Sudoku;

namespace {
constexpr std::string_view kFetchPath = "/rodorEZ_fetch_sudoku.php";
}  // namespace

platform::Task PuzzleFetch::Run() {
  co_await platform::NextFrame();
  platform::Engine& engine = owner_.component.engine();
  owner_.url = engine.settings().web_base_url + std::string(kFetchPath);
  platform::WebResult reply = co_await engine.web().Post(owner_.url, wire::Form{});
  if (IsRetryOutcome(reply)) {
    owner_.hooks.retry("fetchSudoku");
    co_return;
  }
  owner_.data = SplitRecords(reply.body);
  const std::string& record = owner_.data.front();
  Data& shared = Data::Instance();
  std::array<bool, 3> readable{};
  for (size_t i = 0; i < Difficulties().size(); ++i) {
    const Difficulty& d = Difficulties()[i];
    Result<Cells> cells = ReadGrid(record, std::string(d.word) + ":");
    if (!cells) {
      spdlog::error("puzzle fetch: {}; the {} puzzle stays as it was and is not offered",
                    cells.error().message, d.word);
      continue;
    }
    readable[i] = true;
    std::optional<Sudoku>& grid = shared.*d.grid;
    if (!grid) grid = Sudoku{std::string(d.word), {}};
    grid->values = *cells;
  }
  // The panels change only while News is the tab on screen: a player who went on
  // to another tab while the reply was on its way stays there. Every panel goes
  // as the News tab does it, so that the highlighted tab is the one shown.
  const bool on_news = owner_.hooks.news_on_screen();
  if (on_news) owner_.hooks.show_news();
  readable_ = readable;
  OfferUnsolved();
  if (on_news) platform::ShowCanvas(engine, "Canvas_News", true);
}

void PuzzleFetch::OfferUnsolved() {
  platform::Engine& engine = owner_.component.engine();
  const Player& player = Data::Instance().player;
  for (size_t i = 0; i < Difficulties().size(); ++i) {
    const Difficulty& d = Difficulties()[i];
    platform::Element* button = engine.Find(d.button);
    if (!button || !button->button) {
      spdlog::warn("puzzle fetch: no button {}", d.button);
      continue;
    }
    button->button->interactable = readable_[i] && player.*d.solved != 1;
  }
}

}  // namespace pd::sudoku
