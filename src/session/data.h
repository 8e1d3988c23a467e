// Process-wide session values: the signed-in player, the three puzzle grids, the
// prize amount, the advert limits and the network-check results of the sign-in
// reply. Every value starts at its default when the process starts and is only
// overwritten by replies and messages; nothing here is stored on the device.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pd::session {

// One puzzle: its difficulty ("Easy", "Medium" or "Hard") and 81 cells, row by
// row; 0 is an empty cell, 1 to 9 a given digit.
struct Sudoku {
  std::string difficulty;
  std::array<int, 81> values{};
};

// The signed-in player.
struct Player {
  int Id = 0;
  std::string Email;  // not read
  std::string DisplayName;
  std::string SessionTime;  // not read
  int admin = 0;
  int Ref_Code = 0;
  int Referrals = 0;
  int Referral_Tickets = 0;
  bool focus_lost_during_advert = false;
  bool audio_active = false;
  std::string TCString;            // not read
  std::string device_player_name;  // not read
  int tickets = 0;
  int first_login = 0;
  int easy = 0;
  int medium = 0;
  int hard = 0;
  int video_available = 0;
  int audio_available = 0;
  int audio = 0;
  int video = 0;
};

struct Data {
  std::optional<Sudoku> sudoku_grid_easy;
  std::optional<Sudoku> sudoku_grid_medium;
  std::optional<Sudoku> sudoku_grid_hard;
  Player player;
  int prize_money = 50;
  std::string ref_id;
  std::string geo;
  int vpn = 0;
  int proxy = 0;
  int tor = 0;
  int relay = 0;
  int max_audio = 25;
  int max_video = 3;
  int audiomob = 1;
  int persona_reset_mins = 30;
  // Carried for completeness of the sign-in and data replies; no operation reads them.
  std::string banner_ad;
  std::string banner_url;
  double price_increase = 1.1;
  double max_bonus = 1.0;
  int show_videos = 1;
  std::vector<std::string> previous_winners;
  std::vector<std::string> boost_geos;
  double personal_prizes = 1.0;
  int boost_cost = 10;
  int odeeo = 1;
  int gadsme = 1;
  int inmobi = 1;

  // The one process-wide record. Main thread only (game-server messages are
  // dispatched on the main thread).
  static Data& Instance();
  // Tests: back to the start values.
  static void ResetForTest();
};

}  // namespace pd::session
