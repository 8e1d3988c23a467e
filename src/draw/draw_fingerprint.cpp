#include "draw/draw_fingerprint.h"

#include <spdlog/spdlog.h>

#include <charconv>

#include "platform/component.h"
#include "platform/engine.h"
#include "platform/md5.h"
#include "platform/preferences.h"
#include "platform/scene_edit.h"
#include "session/web_reply.h"

namespace pd::draw {

using session::GetDataValue;
using session::SplitRecords;

namespace {

std::optional<int64_t> ToPeriod(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0)
    return std::nullopt;
  return v;
}

// Uppercase digits give -1, so a commitment has a single spelling and plain string comparison is
// enough to match two of them.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that 64 lowercase hexadecimal digits stand for.
std::optional<std::string> Unhex(std::string_view hex) {
  if (!IsCommitment(hex)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  return out;
}

}  // namespace

bool IsCommitment(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

std::string FingerprintText(std::string_view commitment) {
  return "This draw's fingerprint: " + std::string(commitment.substr(0, 12));
}

std::vector<std::pair<int64_t, std::string>> RememberedCommitments::Load() const {
  std::vector<std::pair<int64_t, std::string>> out;
  const std::string all = prefs_.GetString(std::string(kCommitmentsKey));
  size_t start = 0;
  while (start < all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string_view entry(all.data() + start, comma - start);
    size_t eq = entry.find('=');
    auto period = eq == std::string_view::npos ? std::nullopt : ToPeriod(entry.substr(0, eq));
    // A damaged entry is dropped, not guessed at.
    if (period && IsCommitment(entry.substr(eq + 1)))
      out.emplace_back(*period, std::string(entry.substr(eq + 1)));
    start = comma + 1;
  }
  return out;
}

std::optional<std::string> RememberedCommitments::For(int64_t period) const {
  for (auto& [p, c] : Load()) {
    if (p == period) return c;
  }
  return std::nullopt;
}

std::string RememberedCommitments::Remember(int64_t period, std::string_view commitment) {
  auto entries = Load();
  for (const auto& [p, c] : entries) {
    if (p != period) continue;
    if (c != commitment) {
      spdlog::warn(
          "draw: the fingerprint of period {} changed from {} to {}; the first one is kept", period,
          c.substr(0, 12), commitment.substr(0, 12));
    }
    return c;
  }
  entries.emplace_back(period, std::string(commitment));
  if (entries.size() > kCommitmentsKept)
    entries.erase(entries.begin(), entries.end() - kCommitmentsKept);
  std::string all;
  for (const auto& [p, c] : entries) all += (all.empty() ? "" : ",") + std::to_string(p) + "=" + c;
  prefs_.SetString(std::string(kCommitmentsKey), all);
  (void)prefs_.Save();  // a failure is logged; the values stay in memory
  return std::string(commitment);
}

void DrawFingerprint::PanelOpened() {
  if (fetching_) return;
  // Set before the task starts, so opening the panel again during the request starts no second
  // one.
  fetching_ = true;
  owner_.StartTask(Fetch());
}

platform::Task DrawFingerprint::Fetch() {
  platform::Engine& engine = owner_.engine();
  const std::string url = engine.settings().web_base_url + std::string(kDrawCommitmentPath);
  platform::WebResult reply = co_await engine.web().Post(url, wire::Form{});
  fetching_ = false;
  if (reply.connection_error) {
    spdlog::info("draw: no fingerprint ({}); fetched again when the tickets panel opens",
                 reply.error);
    co_return;
  }
  const std::string record = SplitRecords(reply.body).front();
  auto period = ToPeriod(GetDataValue(record, "period:").value_or(""));
  std::string commitment = GetDataValue(record, "commitment:").value_or("");
  if (reply.status != 200 || !period || !IsCommitment(commitment)) {
    spdlog::warn(
        "draw: the fingerprint reply (status {}) holds no period and commitment; none shown",
        reply.status);
    platform::SetText(engine, kFingerprintElement, "", platform::Quiet::kYes);
    co_return;
  }
  const std::string kept = RememberedCommitments(engine.prefs()).Remember(*period, commitment);
  platform::SetText(engine, kFingerprintElement, FingerprintText(kept));
}

bool DrawFingerprint::Verified(const std::vector<std::string>& fields) const {
  if (fields.size() < 8) return false;
  auto period = ToPeriod(fields[7]);
  auto seed = Unhex(fields[5]);
  if (!period || !seed) return false;
  auto remembered = RememberedCommitments(owner_.engine().prefs()).For(*period);
  if (!remembered) return false;
  auto digest = platform::Sha256Hex(*seed);
  return digest.ok() && digest.value() == *remembered;
}

}  // namespace pd::draw
