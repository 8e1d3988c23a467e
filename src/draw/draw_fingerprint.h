// The draw's fingerprint: the commitment the back end publishes for the current
// period before its draw (the SHA-256 of the draw's secret seed). When the
// tickets panel opens it is fetched from "/draw_commitment.php", its first 12
// hexadecimal digits are shown as "This draw's fingerprint", and it is
// remembered per period in the preferences; once the seed is published in the
// results, a draw whose seed hashes to the commitment remembered before it is
// verified. The main menu owns it and calls it from the tickets and results panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"

namespace pd::platform {
class Component;
class Preferences;
}  // namespace pd::platform

namespace pd::draw {

inline constexpr std::string_view kDrawCommitmentPath = "/draw_commitment.php";
// The text element of the tickets panel that shows the fingerprint.
inline constexpr std::string_view kFingerprintElement = "draw_fingerprint";
// The preference key: "period=commitment" pairs, newest last, separated by ",".
inline constexpr std::string_view kCommitmentsKey = "draw_commitments";
inline constexpr size_t kCommitmentsKept = 60;  // periods (two months of daily draws)

// A commitment as the back end publishes it: 64 lowercase hexadecimal digits.
bool IsCommitment(std::string_view text);
// "This draw's fingerprint: " and the first 12 digits.
std::string FingerprintText(std::string_view commitment);

// The commitments remembered in `prefs`, by period.
class RememberedCommitments {
 public:
  explicit RememberedCommitments(platform::Preferences& prefs) : prefs_(prefs) {}
  std::optional<std::string> For(int64_t period) const;
  // Keeps the first commitment seen for a period: a later, different one for the
  // same period is refused (and logged), since the point is to hold the back end
  // to what it said before the draw. Saves the preferences when something changed.
  // Returns the commitment kept for the period.
  std::string Remember(int64_t period, std::string_view commitment);

 private:
  std::vector<std::pair<int64_t, std::string>> Load() const;
  platform::Preferences& prefs_;
};

class DrawFingerprint {
 public:
  // `owner` runs the fetch and holds the scene the fingerprint is shown in.
  explicit DrawFingerprint(platform::Component& owner) : owner_(owner) {}

  // The tickets panel opened: fetches the current commitment (one request at a
  // time; a failed one is not retried until the panel opens again), shows it and
  // remembers it. Valid from the owner's Start on.
  void PanelOpened();

  // Whether a results record (its fields split at '#') is a verified draw: its
  // seed (field 5) hashes to the commitment remembered for its period (field 7)
  // before the draw. False for a record without those fields.
  bool Verified(const std::vector<std::string>& fields) const;

 private:
  platform::Task Fetch();
  platform::Component& owner_;
  bool fetching_ = false;
};

}  // namespace pd::draw
