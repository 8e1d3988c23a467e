/*
 * Drops each message without reading it, whatever its level.
 */
#include "session/game_log.h"

namespace pd::session {

void GameLog::LogMessage(std::string_view) {}
void GameLog::LogWarning(std::string_view) {}
void GameLog::LogError(std::string_view) {}

}  // namespace pd::session
