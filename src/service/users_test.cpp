// The first administrator, made or repaired at start, on both engines.
#include "service/users.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "crypto/password.h"
#include "database/testing.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"

namespace service {
namespace {

// The fixture runs once per database engine. SetUp migrates the schema and sets the three settings
// that BootstrapAdmin needs, so each test starts from an empty users table with bootstrapping
// enabled.
class BootstrapAdminTest : public database::testdb::EngineTest {
 protected:
  logging::ScopedCapture quiet_;  // tests read the records they need through captures of their own

  void SetUp() override {
    EngineTest::SetUp();
    // When the base fixture skipped this engine or its setup failed, SetUp stops here, so no
    // migration runs without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    auto r = migrate::Run(db_, migrate::files::versionsFromFiles());
    ASSERT_TRUE(r) << r.error().Text();
    cfg_.JWTSecret = "jwt";
    cfg_.AdminEmail = "boss@example.com";
    cfg_.AdminPassword = "first password";
  }

  struct Admin {
    std::string role;
    bool active = false;
    std::string hash;
  };
  // Reads the live row, one not soft-deleted, that has the configured admin address. When no such
  // row exists it records a test failure and returns a default Admin (empty role, inactive, empty
  // hash), so the caller's checks fail instead of reading a missing row.
  Admin admin() {
    auto row = db_.QueryOne("SELECT role, is_active, password_hash FROM users WHERE email = ? AND deleted_at IS NULL",
                            cfg_.AdminEmail);
    EXPECT_TRUE(row) << row.error().Text();
    if (!row) return {};
    return {row->Get<std::string>(0).value(), row->Get<bool>(1).value(), row->Get<std::string>(2).value()};
  }

  // Returns the first column of a one-row query. It gives -1 when the query fails or the value is
  // not an integer, a value no COUNT(*) can return.
  std::int64_t count(std::string_view sql) {
    auto row = db_.QueryOne(sql);
    EXPECT_TRUE(row) << row.error().Text();
    return row ? row->Get<std::int64_t>(0).value_or(-1) : -1;
  }

  config::Config cfg_;
};

TEST_P(BootstrapAdminTest, CreatesOnceWithDefaults) {
  {
    logging::ScopedCapture capture;
    BootstrapAdmin(db_, cfg_);
    auto created = logging::WithMsg(capture, "bootstrap admin created");
    // On failure the message shows the first captured line, if any, to show what was logged
    // instead.
    ASSERT_EQ(created.size(), 1u) << (capture.Lines().empty() ? "" : capture.Lines()[0]);
    EXPECT_EQ(created[0]["email"].as_string(), "boss@example.com");
    EXPECT_EQ(created[0]["level"].as_string(), "INFO");
  }
  // The query has no filter because the bootstrap above is the only writer to a table that starts
  // empty.
  auto row = db_.QueryOne(
      "SELECT id, name, role, is_active, is_guest, allow_paid_api, preferences, password_hash, created_at FROM users");
  ASSERT_TRUE(row) << row.error().Text();
  // 36 characters is the textual UUID form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(row->Get<std::string>("id").value().size(), 36u);
  EXPECT_EQ(row->Get<std::string>("name").value(), "");
  EXPECT_EQ(row->Get<std::string>("role").value(), "admin");
  EXPECT_TRUE(row->Get<bool>("is_active").value());
  EXPECT_FALSE(row->Get<bool>("is_guest").value());
  EXPECT_FALSE(row->Get<bool>("allow_paid_api").value());
  EXPECT_EQ(row->Get<boost::json::object>("preferences").value(), boost::json::object());
  // The "$2b$10$" prefix means a bcrypt hash made at cost 10.
  EXPECT_TRUE(row->Get<std::string>("password_hash").value().starts_with("$2b$10$"));
  EXPECT_TRUE(crypto::CheckPassword(row->Get<std::string>("password_hash").value(), "first password"));
  EXPECT_TRUE(row->Get<std::optional<core::Time>>("created_at").value().has_value());

  // Nothing to repair: silent, and the password stays even when the setting changed.
  const std::string hash = admin().hash;
  // Changing the configured password shows that an admin already in good order is not rehashed and
  // that the bootstrap logs nothing.
  cfg_.AdminPassword = "second password";
  logging::ScopedCapture capture;
  BootstrapAdmin(db_, cfg_);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(admin().hash, hash);
}

TEST_P(BootstrapAdminTest, RepairsWithoutReplacingThePassword) {
  // Cost 4 keeps hashing fast. The exact hash is compared later to show that the repair left it
  // alone.
  auto keep = crypto::HashPassword("member's own", 4);
  ASSERT_TRUE(keep);
  // An inactive member that already holds the admin address is the case the bootstrap must promote
  // rather than insert.
  ASSERT_TRUE(
      db_.Exec("INSERT INTO users (id, email, password_hash, role, is_active, created_at, updated_at) VALUES (?, ?, ?, "
               "?, ?, ?, ?)",
               "0f0e0d0c-0000-4000-8000-000000000001", cfg_.AdminEmail, *keep, "member", false, core::Time::Now(),
               core::Time::Now()));
  {
    logging::ScopedCapture capture;
    BootstrapAdmin(db_, cfg_);
    EXPECT_EQ(logging::WithMsg(capture, "bootstrap admin updated").size(), 1u);
  }
  Admin a = admin();
  EXPECT_EQ(a.role, "admin");
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.hash, *keep);

  // A user without a password gets the configured one.
  ASSERT_TRUE(db_.Exec("UPDATE users SET password_hash = ''"));
  // With password_hash emptied, the row counts as needing repair again, and this time it receives
  // the configured password.
  BootstrapAdmin(db_, cfg_);
  EXPECT_TRUE(crypto::CheckPassword(admin().hash, "first password"));
  // The repair updates in place: one row means no second user was inserted for the same address.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_P(BootstrapAdminTest, SkippedOrRefused) {
  struct Case {
    const char* name;
    std::string jwt, email, password;
  };
  // Each case blanks exactly one of the three settings. Any one of them missing makes the
  // bootstrap do nothing and log nothing.
  const Case skipped[] = {
      {"no JWT_SECRET", "", "boss@example.com", "pw"},
      {"no ADMIN_EMAIL", "jwt", "", "pw"},
      {"no ADMIN_PASSWORD", "jwt", "boss@example.com", ""},
  };
  for (const Case& c : skipped) {
    cfg_.JWTSecret = c.jwt;
    cfg_.AdminEmail = c.email;
    cfg_.AdminPassword = c.password;
    logging::ScopedCapture capture;
    BootstrapAdmin(db_, cfg_);
    EXPECT_TRUE(capture.Lines().empty()) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0) << c.name;
  }

  // Resetting the whole config clears all other settings, so only the three set below are in play.
  cfg_ = config::Config{};
  cfg_.JWTSecret = "jwt";
  cfg_.AdminEmail = "boss@example.com";
  // 73 bytes is one over bcrypt's 72-byte input limit, so hashing fails before any insert.
  cfg_.AdminPassword = std::string(73, 'p');
  {
    logging::ScopedCapture capture;
    BootstrapAdmin(db_, cfg_);
    auto failed = logging::WithMsg(capture, "bootstrap admin: hash failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"].as_string(), "ERROR");
    EXPECT_EQ(failed[0]["error"].as_string(), "bcrypt: password length exceeds 72 bytes");
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  }

  // A soft-deleted user with that address is not found; the create then
  // collides with the unique e-mail index and is logged.
  cfg_.AdminPassword = "pw";
  // The row has deleted_at set, so the admin lookup, which reads live rows only, misses it, while
  // the unique e-mail index still counts it.
  ASSERT_TRUE(db_.Exec("INSERT INTO users (id, email, role, deleted_at) VALUES (?, ?, 'member', ?)",
                       "0f0e0d0c-0000-4000-8000-000000000002", cfg_.AdminEmail, core::Time::Now()));
  logging::ScopedCapture capture;
  BootstrapAdmin(db_, cfg_);
  EXPECT_EQ(logging::WithMsg(capture, "bootstrap admin: create failed").size(), 1u);
  // The single row is the soft-deleted one; the failed create added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

using FindOrCreateUserTest = BootstrapAdminTest;

// Invitations by address: the live holder is found, a new address makes a
// plain member once, and an address a deleted user still holds is a 409.
TEST_P(FindOrCreateUserTest, FindsMakesOrRefuses) {
  // An address no user holds yet makes a new active member, with created reported as true.
  auto made = FindOrCreateUserByEmail(db_, "new@example.com");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->user.Email, "new@example.com");
  EXPECT_EQ(made->user.Role, "member");
  EXPECT_TRUE(made->user.IsActive);
  EXPECT_EQ(made->user.ID.size(), 36u);

  auto again = FindOrCreateUserByEmail(db_, "new@example.com");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->user.ID, made->user.ID);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);

  ASSERT_TRUE(db_.Exec("INSERT INTO users (id, email, role, deleted_at) VALUES (?, ?, 'member', ?)",
                       "0f0e0d0c-0000-4000-8000-000000000003", "gone@example.com", core::Time::Now()));
  // FindOrCreateUserByEmail also accepts a transaction. The lambda passes its error out, so the
  // Transaction result carries the 409 and its cause.
  auto refused = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    auto r = FindOrCreateUserByEmail(tx, "gone@example.com");
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Status(), 409);
  EXPECT_EQ(refused.error().Message(), "failed to create member user");
  EXPECT_NE(refused.error().Cause(), nullptr);
  // Two rows remain, the member made above and the deleted user; the refused create added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
}

// Both suites run once per engine, and each instance is named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, FindOrCreateUserTest, database::testdb::kBothEngines, database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, BootstrapAdminTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace service
