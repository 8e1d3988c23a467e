/*
 * Builds the record on first use; a reset assigns in place, so references stay valid.
 */
#include "session/data.h"

namespace pd::session {

Data& Data::Instance() {
  static Data data;
  return data;
}

void Data::ResetForTest() {
  Instance() = Data{};
}

}  // namespace pd::session
