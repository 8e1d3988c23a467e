// What the board's types are handed by the controller that owns them (the main
// menu): the fields it keeps under their own names, by reference, and the steps
// they ask of it. The board's types never include their owner's header.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pd::platform {
class Component;
}  // namespace pd::platform
namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::sudoku {

struct Owner {
  // Runs the board's tasks and reaches the scene; valid from its Awake on.
  platform::Component& component;
  // The owner's fields.
  std::string& url;                       // the address of the last request
  std::vector<std::string>& data;         // the records of the last reply
  std::string& sudoku_active_difficulty;  // "Easy", "Medium", "Hard"; empty: no board
  std::string& sudoku_active_square;      // the tapped cell, 1 to 81 in decimal
  session::Library* const& library;       // the shared state, once the owner found it

  struct Hooks {
    std::function<void(const std::string& name)> retry;  // the owner's retry after a failure
    std::function<void()> show_news;                     // the News tab's showNews
    std::function<bool()> news_on_screen;                // News is the highlighted tab
    std::function<void(int amount)> visualise_gem;       // one reward gem
    std::function<void()> update_advert_display;         // the counts and badges
  };
  Hooks hooks;
};

}  // namespace pd::sudoku
