// StoreRules::Run, for the files that write the rules (store_rules*.cpp) only.
#pragma once

#include <optional>
#include <utility>

#include "devserver/store/store_rules.h"

namespace pd::devserver::store {

template <typename T, typename F>
Result<T> StoreRules::Run(const char* what, Access access, F&& body) {
  std::optional<T> out;
  PD_TRY(Transact(what, access, [&](StoreTx& tx) -> Result<void> {
    Result<T> got = body(tx);
    if (!got.ok()) return std::move(got).error();
    out.emplace(std::move(got).value());
    return Ok();
  }));
  return std::move(*out);
}

}  // namespace pd::devserver::store
