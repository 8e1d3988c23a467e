// Reading the player's data reply (record 0 of the field reply of the data
// endpoint) into the session state, key after key in the order the service
// documents. The main menu decides what the outcome shows; this reader only stores.
#pragma once

#include <optional>
#include <string>

namespace pd::session {
class Library;
struct Data;
}  // namespace pd::session

namespace pd::menu {

struct DataReplyRead {
  enum Outcome {
    kComplete,       // every key read and stored
    kNoPlayer,       // "id:" is 0 or less: nothing after it was read
    kDeviceRefused,  // every key stored, and "device_problem:" is non-zero
    kUnreadable,     // `failed_key` is missing or not an int32
  };
  Outcome outcome = kComplete;
  std::string failed_key;
  std::optional<std::string> failed_value;  // nullopt: the key is missing
};

// Stores "id:" (the text under "id" in the string table, then the number in
// `Player.Id`), the display name, the eleven counters and the prize of `record`
// into `library` and `data`, each right after reading it. Reading stops at the
// first key that cannot be read; the values stored before it stay stored.
DataReplyRead ReadDataRecord(const std::string& record, session::Library& library,
                             session::Data& data);

}  // namespace pd::menu
