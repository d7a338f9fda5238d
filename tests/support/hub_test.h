// Tests of what talks to the hub: a migrated database on either engine, a
// scripted hub on loopback, a configuration pointing at it, and the log
// records of the test (background tasks' included).
//
//   class Binding : public testsupport::HubTest {};
//   TEST_P(Binding, Works) {
//     hub_.Answer({.method = "POST", .path = "/api/device-auth/start", .body = ...});
//     ...
//     ExpectNoneLogged({"device-code"});
//   }
//   INSTANTIATE_TEST_SUITE_P(Engines, Binding, database::testdb::kBothEngines, database::testdb::EngineName);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "config/settings_store.h"
#include "database/testing.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "support/scripted_service.h"

namespace testsupport {

class HubTest : public database::testdb::EngineTest {
 protected:
  static constexpr std::string_view kBackendToken = "backend-token-5e1d";
  static constexpr std::string_view kOwnerEmail = "owner@example.test";

  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto migrated = migrate::Run(db_, migrate::files::versionsFromFiles());
    ASSERT_TRUE(migrated) << migrated.error().Text();
    ASSERT_TRUE(hub_.Ok());
    cfg_.HubURL = hub_.BaseURL();
    cfg_.Port = "9088";
    cfg_.JWTSecret = "test-session-secret";
    logs_.Clear();  // the migrations'
  }

  // The installation bound to the owner at the scripted hub.
  void Bind() {
    for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"identity_bind_url", cfg_.HubURL},
                              {"identity_backend_token", kBackendToken},
                              {"identity_owner_email", kOwnerEmail}}) {
      ASSERT_TRUE(config::SaveSetting(db_, key, value));
    }
  }
  std::string Setting(std::string_view key) { return config::ResolveSetting(&db_, key, ""); }

  // Records whose message is `msg`.
  std::vector<boost::json::object> Logged(std::string_view msg) { return logging::WithMsg(logs_, msg); }
  // No log line holds any of `secrets`.
  void ExpectNoneLogged(std::initializer_list<std::string_view> secrets) {
    for (const auto& line : logs_.Lines()) {
      for (auto secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << "logged a secret: " << line;
    }
  }

  template <class F>
  static bool Eventually(F&& f, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    for (auto end = std::chrono::steady_clock::now() + within; !f();) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  logging::ScopedCapture logs_;
  ScriptedService hub_;
  config::Config cfg_;
};

}  // namespace testsupport
