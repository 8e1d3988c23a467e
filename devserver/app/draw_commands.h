// The program's commands that read the store and stop: the export of a drawn
// period, and its check against what the store published (README: the draw
// anyone can check). Each prints what it found and returns the exit status.
#pragma once

#include <cstdint>
#include <filesystem>

#include "devserver/store/store.h"

namespace pd::devserver::app {

// --export-draw: the period's export on standard output.
int ExportDrawCommand(store::Store& db, int64_t period);
// --verify-draw: the period's export (`file`, or the store's own when empty)
// against what the store published for the period.
int VerifyDrawCommand(store::Store& db, int64_t period, const std::filesystem::path& file);

}  // namespace pd::devserver::app
