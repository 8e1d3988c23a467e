// The link's serialisable records: layouts that a payload may carry, written and
// read field after field with the payload encoding (no version, no field count).
// No message of this client carries one today; they are offered for payloads.
#pragma once

#include <string>
#include <vector>

#include "wire/payload.h"

namespace pd::wire {

// The networking client's serialisable-record interface.
class SerializableRecord {
 public:
  virtual ~SerializableRecord() = default;
  virtual void Serialize(PayloadWriter& writer) const = 0;
  // Reads the fields in order, storing each as soon as it is read: on a payload
  // that ends early the fields before the failing one keep their new values.
  // Returns false at the first field that cannot be read complete.
  virtual bool Deserialize(PayloadReader& reader) = 0;
};

// The disposable interface; the records hold nothing to release.
class Disposable {
 public:
  virtual ~Disposable() = default;
  void Dispose() { Dispose(true); }
  bool is_disposed() const { return disposed; }

 protected:
  virtual void Dispose(bool disposing) {
    (void)disposing;
    disposed = true;
  }

 private:
  bool disposed = false;  // not serialised
};

class PlayerTransmiter : public SerializableRecord, public Disposable {
 public:
  void Serialize(PayloadWriter& writer) const override;
  bool Deserialize(PayloadReader& reader) override;
  friend bool operator==(const PlayerTransmiter& a, const PlayerTransmiter& b);

  int Id = 0;
  std::string name;
  std::string email;
  std::string started;
  int char1 = 0;
  int char2 = 0;
  int char3 = 0;
  int power1 = 0;
  int power2 = 0;
  int power3 = 0;
  int apoints = 0;
  int pl_power = 0;
  int pl_rating = 0;
  int op_id = 0;
  int seasonscout = 0;
  int lifetimescout = 0;
  int energy_stored = 0;
  int energy_capacity = 0;
  int energy_boost = 0;
  int energy_boost2 = 0;
  int energy_singles = 0;
  int energy_tens = 0;
  std::string referrer;
  double VMQbalance = 0;
  std::string hash;
  int tower_started = 0;
  int tower_stage = 0;
  int herocoin_balance = 0;
  std::vector<std::string> Characters;
  std::vector<std::string> seasonData;
  std::vector<std::string> starting_characters;
};

class BattleTransmitter : public SerializableRecord, public Disposable {
 public:
  void Serialize(PayloadWriter& writer) const override;
  bool Deserialize(PayloadReader& reader) override;
  friend bool operator==(const BattleTransmitter& a, const BattleTransmitter& b) {
    return a.fightData == b.fightData && a.resultsData == b.resultsData &&
           a.startData == b.startData;
  }

  std::vector<std::string> fightData;
  std::vector<std::string> resultsData;
  std::vector<std::string> startData;
};

class RankingsTransmitter : public SerializableRecord, public Disposable {
 public:
  void Serialize(PayloadWriter& writer) const override;
  bool Deserialize(PayloadReader& reader) override;

  std::vector<std::string> rankingsData;
};

class ReferralsTransmitter : public SerializableRecord, public Disposable {
 public:
  void Serialize(PayloadWriter& writer) const override;
  bool Deserialize(PayloadReader& reader) override;

  std::vector<std::string> Referrals;
};

}  // namespace pd::wire
