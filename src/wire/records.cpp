/*
 * Turns records into payload bytes and back by running one ordered list of fields through small
 * overloaded helpers. The C++ type of a field picks its overload and with it the wire encoding, so
 * changing a member's type changes the format too. Writing and reading name the fields in the same
 * order, which is all that keeps the two in step. A read stops at the first field that fails,
 * leaving later members untouched.
 */
#include "wire/records.h"

#include <tuple>

namespace pd::wire {

namespace {

// Stores a field right after it was read; false stops the record at that field.
bool Read(PayloadReader& r, int& out) {
  auto v = r.ReadInt32();
  // On failure neither `out` nor the reader's position changes, so the caller can tell where the
  // record broke off.
  if (!v) return false;
  out = *v;
  return true;
}
bool Read(PayloadReader& r, double& out) {
  auto v = r.ReadDouble();
  if (!v) return false;
  out = *v;
  return true;
}
bool Read(PayloadReader& r, std::string& out) {
  auto v = r.ReadString();
  if (!v) return false;
  out = std::move(*v);
  return true;
}
bool Read(PayloadReader& r, std::vector<std::string>& out) {
  auto v = r.ReadStringArray();
  if (!v) return false;
  out = std::move(*v);
  return true;
}

void Write(PayloadWriter& w, int v) {
  w.WriteInt32(v);
}
void Write(PayloadWriter& w, double v) {
  w.WriteDouble(v);
}
void Write(PayloadWriter& w, const std::string& v) {
  w.WriteString(v);
}
void Write(PayloadWriter& w, const std::vector<std::string>& v) {
  w.WriteStringArray(v);
}

template <class... Fields>
void WriteAll(PayloadWriter& w, const Fields&... fields) {
  (Write(w, fields), ...);
}
// Left to right, stopping at the first failure (the fold short-circuits).
template <class... Fields>
bool ReadAll(PayloadReader& r, Fields&... fields) {
  return (Read(r, fields) && ...);
}

// The field table of PlayerTransmiter, in wire order, for writing, reading and comparing.
template <class P>
auto PlayerFields(P& p) {
  // The tuple holds references, not copies: P is deduced const for writing and comparing and
  // mutable for reading, where the fields are stored straight into the record.
  return std::tie(p.Id, p.name, p.email, p.started, p.char1, p.char2, p.char3, p.power1, p.power2,
                  p.power3, p.apoints, p.pl_power, p.pl_rating, p.op_id, p.seasonscout,
                  p.lifetimescout, p.energy_stored, p.energy_capacity, p.energy_boost,
                  p.energy_boost2, p.energy_singles, p.energy_tens, p.referrer, p.VMQbalance,
                  p.hash, p.tower_started, p.tower_stage, p.herocoin_balance, p.Characters,
                  p.seasonData, p.starting_characters);
}

}  // namespace

void PlayerTransmiter::Serialize(PayloadWriter& w) const {
  std::apply([&](const auto&... f) { WriteAll(w, f...); }, PlayerFields(*this));
}

bool PlayerTransmiter::Deserialize(PayloadReader& r) {
  return std::apply([&](auto&... f) { return ReadAll(r, f...); }, PlayerFields(*this));
}

bool operator==(const PlayerTransmiter& a, const PlayerTransmiter& b) {
  // Compares through the same table, so a member missing there would go unnoticed here; a NaN
  // balance makes a record unequal to itself.
  return PlayerFields(a) == PlayerFields(b);
}

void BattleTransmitter::Serialize(PayloadWriter& w) const {
  WriteAll(w, fightData, resultsData, startData);
}
bool BattleTransmitter::Deserialize(PayloadReader& r) {
  // The order must match Serialize: all three are string arrays, so swapped ones would still read
  // without failure, into the wrong members.
  return ReadAll(r, fightData, resultsData, startData);
}

void RankingsTransmitter::Serialize(PayloadWriter& w) const {
  WriteAll(w, rankingsData);
}
bool RankingsTransmitter::Deserialize(PayloadReader& r) {
  return ReadAll(r, rankingsData);
}

void ReferralsTransmitter::Serialize(PayloadWriter& w) const {
  WriteAll(w, Referrals);
}
bool ReferralsTransmitter::Deserialize(PayloadReader& r) {
  return ReadAll(r, Referrals);
}

}  // namespace pd::wire
