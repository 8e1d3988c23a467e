/*
 * Judges a registration form without touching the store, stopping at the first rule that fails, so
 * the order of the checks decides which outcome the player sees.
 */
#include "devserver/store/registration.h"

#include "devserver/store/display_name.h"

namespace pd::devserver::store {

bool IsPlausibleEmail(std::string_view email) {
  if (email.size() < 3 || email.size() > 254) return false;
  size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
    return false;
  std::string_view domain = email.substr(at + 1);
  size_t dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
  for (char c : email) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '|' || c == ';' || c == '#' || c == '"' || c == '<' ||
        c == '>')
      return false;
  }
  return true;
}

RegisterOutcome ValidateRegistration(std::string_view username, std::string_view password,
                                     std::string_view email) {
  auto name = CleanDisplayName(username);
  if (!name || password.empty() || password.size() > 128) return RegisterOutcome::kInvalid;
  // The client trims spaces from the password at sign-in: such a password could
  // never be used.
  if (password.front() == ' ' || password.back() == ' ') return RegisterOutcome::kInvalid;
  if (!IsPlausibleEmail(email)) return RegisterOutcome::kBadEmail;
  // Both forms count: for the typed name " Ann " the password "Ann" matches only the trimmed one.
  if (password == username || password == name->shown) return RegisterOutcome::kPasswordIsName;
  return RegisterOutcome::kOk;
}

}  // namespace pd::devserver::store
