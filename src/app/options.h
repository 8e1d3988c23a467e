// The program's command line: development overrides of the build settings and the
// choice between the desktop window and the headless runner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace pd::app {

struct Options {
  std::optional<std::string> web_url;      // web service base address
  std::optional<std::string> game_server;  // IPv4 address
  std::optional<int> game_port;            // TCP and the set-up datagrams
  std::optional<std::string> ca_file;      // extra CA trusted by the web client
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> assets_dir;
  std::optional<platform::UtcTime> start_utc;  // the clock's starting instant
  std::string scene = "Titlescreen";
  bool headless = false;
  bool real_clock = false;            // headless on the system clock instead of a virtual one
  std::optional<std::string> script;  // "-" reads standard input
  int screenshot_after = -1;          // desktop: frames before a screenshot and quit
  std::filesystem::path screenshot_file = "prizedraw.png";
  bool verbose = false;
  bool help = false;
  bool version = false;
};

struct OptionsResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// Parses argv[1..]. Never exits or prints; the caller reports `error`.
OptionsResult ParseOptions(const std::vector<std::string>& args);

// "2026-12-22T11:59:30Z" (seconds optional, fraction allowed, "Z" required).
std::optional<platform::UtcTime> ParseUtc(const std::string& text);
std::string FormatUtc(platform::UtcTime t);

// The text printed by --help: every option and the script language.
std::string HelpText();

}  // namespace pd::app
