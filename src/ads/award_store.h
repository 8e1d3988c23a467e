// The awards this device has earned, kept in a file in the data folder so that
// an award is never lost: each one is written (atomically, as the preference
// store writes) before it is reported, and stays pending until a server has
// confirmed it. Settled awards are kept for two days for the reward ledger.
//
// The writes run on a writer thread of the store's own (background_writer.h):
// Add and Settle hand the new state over and return, and the caller asks
// KeptState whether an award's write has reached the file. The file is sealed
// (file_seal.h) when the store is given a seal: an edited award id or player
// fails the check and the file is set aside as a damaged one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_writer.h"
#include "platform/clock.h"
#include "platform/file_seal.h"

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
  // The advert network's signed receipt of the reward (wire/reward_receipt.h),
  // which the reports carry; empty when the SDK gave none.
  std::string receipt;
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

  // Opens the store in `file` and reads it, checking its seal when `seal` is
  // given (an unsealed file of an earlier version is read once and written
  // back sealed). A file that does not read or fails its seal is set aside
  // ("<file>.damaged") with a log line and the store starts empty; an award in
  // it that does not read is dropped, the file set aside and the rest kept. An
  // empty path keeps the store in memory.
  explicit AwardStore(std::filesystem::path file,
                      std::shared_ptr<platform::FileSeal> seal = nullptr);
  // Waits for the writes handed over.
  ~AwardStore();
  AwardStore(const AwardStore&) = delete;
  AwardStore& operator=(const AwardStore&) = delete;

  // The write that holds an award: 0 for none (a store in memory holds it at
  // once); else the writer's snapshot number (BackgroundFileWriter::Progress).
  using Write = uint64_t;
  enum class Added { kHanded, kFull };
  struct Adding {
    Added outcome = Added::kHanded;
    Write write = 0;  // the write to wait for (kHanded)
  };
  // Adds a pending award and hands the file with it to the writer. kHanded: it
  // is in the store and its write is under way (KeptState says when it lands).
  // kFull: the store holds kMaxPending pending awards; the new one is not kept
  // (logged).
  Adding Add(Award award, platform::UtcTime now);
  // Settles the pending award `id` and hands the file over. False when no pending
  // award has that id (settled already, or unknown).
  bool Settle(std::string_view id, AwardState state, platform::UtcTime now);

  enum class Kept { kWriting, kOnDisk, kNotWritten };
  // Where `write` stands: still being written, in the file, or failed (logged
  // by the writer: the award is kept in memory only for this run).
  Kept KeptState(Write write) const;
  // Waits until every write handed over has finished (tests, benchmarks, the
  // store's end).
  void Flush();

  const std::vector<Award>& awards() const { return awards_; }
  const Award* Find(std::string_view id) const;
  // The pending awards of `player`, oldest first.
  std::vector<const Award*> Pending(std::string_view player) const;
  // Bumped by every change, so that a view can tell when to redraw.
  uint64_t revision() const { return revision_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  // True when the file read must be written back (awards dropped, or no seal yet).
  bool Load();
  // Hands the awards to the writer; the write that will hold them.
  Write Save();
  void DropOldSettled(platform::UtcTime now);

  std::filesystem::path file_;
  std::shared_ptr<platform::FileSeal> seal_;
  std::vector<Award> awards_;
  uint64_t revision_ = 0;
  std::unique_ptr<platform::BackgroundFileWriter> writer_;  // none for a store in memory
};

}  // namespace pd::ads
