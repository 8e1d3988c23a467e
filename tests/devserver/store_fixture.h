// The store tests run on both stores: SQLite in a fresh folder, and PostgreSQL
// in a fresh database of the throwaway cluster that ctest starts (the
// "test_services" fixture). A test opens its store through a StoreMaker, which
// also opens further handles on the same store (two processes on one store) and
// runs raw SQL on it (a damaged or older store).
//
//   TYPED_TEST_SUITE(MyStoreTest, StoreTypes, StoreNames);
//   StoreMaker<TypeParam> maker;
//   auto db = maker.Open(options);   // a store with the schema made
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <pqxx/pqxx>
#include <string>

#include "devserver/postgresql/pg_store.h"
#include "devserver/sqlite/sql.h"
#include "devserver/sqlite/sqlite_store.h"
#include "support/harness.h"
#include "support/test_services.h"

namespace pd::devserver::testing {

using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::postgresql;

// A database of its own on the test cluster, dropped with this object.
class ScratchPostgres {
 public:
  ScratchPostgres() {
    auto services = pd::testing::RunningTestServices();
    if (!services.ok()) {
      ADD_FAILURE() << services.error().message;
      return;
    }
    admin_ = services->postgres;
    name_ = pd::testing::UniqueName("pd");
    try {
      pqxx::connection c(admin_);
      pqxx::nontransaction tx(c);
      tx.exec("CREATE DATABASE " + tx.quote_name(name_));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot make a test database: " << e.what();
      name_.clear();
      return;
    }
    // postgresql://user:password@host:port/postgres -> the same server, our database.
    uri_ = admin_.substr(0, admin_.rfind('/') + 1) + name_;
  }
  ~ScratchPostgres() {
    if (name_.empty()) return;
    try {
      pqxx::connection c(admin_);
      pqxx::nontransaction tx(c);
      tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(name_) + " WITH (FORCE)");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cannot drop test database " << name_ << ": " << e.what();
    }
  }
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  bool ok() const { return !uri_.empty(); }
  const std::string& uri() const { return uri_; }

 private:
  std::string admin_;
  std::string name_;
  std::string uri_;
};

// The store of an open, or nullptr and a test failure saying why.
template <typename T>
std::unique_ptr<T> OrFailure(Result<std::unique_ptr<T>> opened) {
  if (!opened.ok()) {
    ADD_FAILURE() << opened.error().message;
    return nullptr;
  }
  return std::move(opened).value();
}

template <typename Store>
class StoreMaker;

template <>
class StoreMaker<SqliteStore> {
 public:
  static constexpr const char* kName = "SQLite";
  StoreMaker() : dir_(pd::testing::MakeTempDir("store")) {}
  ~StoreMaker() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Every handle opened by one maker is on the same store.
  Result<std::unique_ptr<SqliteStore>> TryOpen(StoreOptions o) {
    o.file = dir_ / "store.sqlite";
    return SqliteStore::Open(std::move(o));
  }
  std::unique_ptr<SqliteStore> Open(StoreOptions o) { return OrFailure(TryOpen(std::move(o))); }
  // Raw SQL of our own on the store (a damaged or older store).
  void Exec(const std::string& sql) {
    Connection c;
    ASSERT_TRUE(c.Open((dir_ / "store.sqlite").string()));
    auto ran = c.ExecFixed(sql.c_str());
    ASSERT_TRUE(ran) << ran.error().message;
  }
  // The first column of the first row as text ("" when there is none).
  std::string Scalar(const std::string& sql) {
    Connection c;
    EXPECT_TRUE(c.Open((dir_ / "store.sqlite").string()));
    Statement st(c.handle(), sql);
    auto row = st.Step();
    EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error().message);
    return row.ok() && row.value() ? st.Text(0) : std::string();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

template <>
class StoreMaker<PgStore> {
 public:
  static constexpr const char* kName = "PostgreSQL";
  Result<std::unique_ptr<PgStore>> TryOpen(StoreOptions o) {
    if (!scratch_.ok()) return Fail("no test database");
    return PgStore::Open(PgOptions{scratch_.uri(), 4, std::move(o)});
  }
  std::unique_ptr<PgStore> Open(StoreOptions o) { return OrFailure(TryOpen(std::move(o))); }
  void Exec(const std::string& sql) {
    ASSERT_TRUE(scratch_.ok());
    try {
      pqxx::connection c(scratch_.uri());
      pqxx::nontransaction tx(c);
      tx.exec(sql);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  std::string Scalar(const std::string& sql) {
    try {
      pqxx::connection c(scratch_.uri());
      pqxx::nontransaction tx(c);
      pqxx::result r = tx.exec(sql);
      return r.empty() || r[0][0].is_null() ? std::string() : r[0][0].as<std::string>();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return {};
    }
  }
  const std::string& uri() const { return scratch_.uri(); }

 private:
  ScratchPostgres scratch_;
};

using StoreTypes = ::testing::Types<SqliteStore, PgStore>;
struct StoreNames {
  template <typename Store>
  static std::string GetName(int) {
    return StoreMaker<Store>::kName;
  }
};

}  // namespace pd::devserver::testing
