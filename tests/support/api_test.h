// Integration tests against the real application: a migrated database on
// either engine, the full router on a real socket, and callers holding
// personal API tokens.
//
//   class TripsApi : public testsupport::ApiTest {};
//   TEST_P(TripsApi, Creates) {
//     auto alice = MakeUser("sharer");
//     auto r = Call(alice, "POST", "/api/groups", {{"name", "Family"}});
//     EXPECT_EQ(r.status, 201);
//     EXPECT_EQ(r.json.at("name"), "Family");
//   }
//   INSTANTIATE_TEST_SUITE_P(Engines, TripsApi, database::testdb::kBothEngines, database::testdb::EngineName);
#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "areas/common/deps.h"
#include "config/config.h"
#include "database/testing.h"
#include "http/router.h"
#include "http/server.h"
#include "media/photo_service.h"
#include "middleware/read_memo.h"
#include "service/push.h"
#include "storage/storage.h"
#include "support/http_client.h"
#include "updatecheck/updatecheck.h"

namespace testsupport {

struct Caller {
  std::string id;     // user id
  std::string token;  // personal API token ("wk_...")
};

struct ApiReply {
  int status = 0;
  boost::json::value json;  // null when the body is empty or not JSON
  std::string body;
};

class ApiTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new active user with the role ("admin", "sharer", "member") and an API token.
  Caller MakeUser(const std::string& role = "member", const std::string& name = "");
  // A group made by `owner` (owner row) with the other users as members.
  std::string MakeGroup(const Caller& owner, const std::vector<Caller>& members = {}, const std::string& name = "Family");
  // A place of the group, written through the model.
  std::string MakePlace(const std::string& groupID, const std::string& name = "Colosseum");

  // One request with "Authorization: Bearer <token>" and a JSON body (none when null).
  ApiReply Call(const Caller& who, const std::string& method, const std::string& path,
                const boost::json::value& body = nullptr);
  ApiReply CallAnonymous(const std::string& method, const std::string& path, const boost::json::value& body = nullptr);

  uint16_t Port() const { return server_->Port(); }
  // The answers the application remembers.
  const middleware::ReadMemo& Reads() const { return *reads_; }

  // Another server on this test's database, with a pool and remembered
  // answers of its own, as a second process beside the first would run.
  class Peer {
   public:
    ~Peer();
    uint16_t Port() const { return server_->Port(); }
    const middleware::ReadMemo& Reads() const { return *deps_.reads; }

   private:
    friend class ApiTest;
    explicit Peer(areas::Deps deps) : deps_(std::move(deps)) {}
    areas::Deps deps_;
    std::unique_ptr<http::Router> router_;
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
  };
  std::unique_ptr<Peer> StartPeer();
  // Call, to the server on `port`.
  ApiReply CallAt(uint16_t port, const Caller& who, const std::string& method, const std::string& path,
                  const boost::json::value& body = nullptr);

  // Moves the application's clock (areas::Deps::now) forward; it still runs.
  void MoveClock(std::chrono::seconds by) { clockShift_ += by.count(); }
  // The application's clock.
  std::chrono::system_clock::time_point Now() const {
    return std::chrono::system_clock::now() + std::chrono::seconds(clockShift_.load());
  }

  // The media store the application gets; by default the media folder in
  // this test's folder.
  virtual std::unique_ptr<storage::Storage> MakeStorage();
  // The update checker the application gets; by default one without a hub,
  // which never checks.
  virtual std::unique_ptr<updatecheck::Checker> MakeUpdateChecker();
  // The self-updater the application gets; by default none, which leaves
  // out its routes.
  virtual std::unique_ptr<selfupdate::Updater> MakeUpdater() { return nullptr; }

  std::shared_ptr<config::Config> cfg_;
  // Peers whose X-Forwarded-For the server believes; set before SetUp.
  std::vector<std::string> trustedProxies_;
  std::unique_ptr<service::PushService> push_;
  std::unique_ptr<storage::Storage> storage_;
  std::unique_ptr<media::PhotoService> photos_;
  std::unique_ptr<updatecheck::Checker> update_;
  std::unique_ptr<selfupdate::Updater> updater_;

 private:
  std::atomic<std::int64_t> clockShift_{0};  // seconds
  std::shared_ptr<middleware::ReadMemo> reads_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

}  // namespace testsupport
