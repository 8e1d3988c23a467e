// The awards this device has earned, kept in a file in the data folder so that
// an award is never lost: each one is written (atomically, as the preference
// store writes) before it is reported, and stays pending until a server has
// confirmed it. Settled awards are kept for two days for the reward ledger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace pd::ads {

enum class AwardKind { kAudio, kVideo };
// Pending: not yet confirmed by a server. Confirmed: a server counted it (or
// already had). Refused: the server answered that the period's maximum was
// reached; reporting it again would never pay.
enum class AwardState { kPending, kConfirmed, kRefused };

struct Award {
  std::string id;      // random, 32 lowercase hex digits (wire/award_id.h); counted once
  std::string player;  // the player's id as text, as the reports send it
  AwardKind kind = AwardKind::kAudio;
  std::string source;      // "audiomob", "odeeo" or "video"
  platform::UtcTime at{};  // when it was earned
  AwardState state = AwardState::kPending;
};

std::string_view AwardKindText(AwardKind kind);  // "audio", "video"

class AwardStore {
 public:
  // Pending awards kept at most; when full, the oldest are kept and a new award
  // is reported without being kept.
  static constexpr size_t kMaxPending = 1000;
  // Settled awards kept at most, and for how long.
  static constexpr size_t kMaxSettled = 1000;
  static constexpr std::chrono::hours kKeepSettled{48};

  // Opens the store in `file` and reads it. A file that cannot be read is set
  // aside ("<file>.damaged") with a log line and the store starts empty; an award
  // in it that does not read is dropped, the file set aside and the rest kept.
  // An empty path keeps the store in memory.
  explicit AwardStore(std::filesystem::path file);

  enum class Added { kWritten, kNotWritten, kFull };
  // Adds a pending award. kWritten: it is in the file. kNotWritten: the write
  // failed (logged); it is kept in memory only. kFull: the store holds kMaxPending
  // pending awards; the new one is not kept (logged).
  Added Add(Award award, platform::UtcTime now);
  // Settles the pending award `id` and writes the file. False when no pending
  // award has that id (settled already, or unknown).
  bool Settle(std::string_view id, AwardState state, platform::UtcTime now);

  const std::vector<Award>& awards() const { return awards_; }
  const Award* Find(std::string_view id) const;
  // The pending awards of `player`, oldest first.
  std::vector<const Award*> Pending(std::string_view player) const;
  // Bumped by every change, so that a view can tell when to redraw.
  uint64_t revision() const { return revision_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void Load();
  bool Save();
  void DropOldSettled(platform::UtcTime now);

  std::filesystem::path file_;
  std::vector<Award> awards_;
  uint64_t revision_ = 0;
};

}  // namespace pd::ads
