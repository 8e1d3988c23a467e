// Reading the sign-in reply (record 0 of the field reply of the sign-in endpoint)
// into the session state. Every key is read and stored whatever "response:" says,
// in the order the service documents, before the outcome is looked at.
#pragma once

#include <string>

namespace pd::session {
class Library;
struct Data;
}  // namespace pd::session

namespace pd::signin {

// What the outcome of a sign-in depends on.
struct SignInOutcome {
  std::string response;
  std::string maintenance;
  std::string version;
  std::string vnumber;
};

// Either the outcome, or the key that could not be read (missing, not an int32,
// or a "boost_geo:" entry without '#') with a description for the log.
struct SignInRead {
  bool ok = false;
  SignInOutcome outcome;
  std::string failed_key;
  std::string problem;
};

// Stores "session:", "hash:", "id:", "geo:", the four network checks, the advert
// limits, "ref_id:" and the "boost_geo:" entry of `record` into `library` and
// `data`, in that order. Reading stops at the first key that cannot be read; the
// values stored before it stay stored.
SignInRead ReadSignInRecord(const std::string& record, session::Library& library,
                            session::Data& data);

}  // namespace pd::signin
