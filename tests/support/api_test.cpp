/*
 * SetUp migrates the engine's database, builds the application's services and router around it,
 * and serves them on a loopback port from a background thread. TearDown stops that server and
 * releases the services before the base class tears down the database. StartPeer opens a second
 * handle on the same database and serves a second router beside the first, sharing the config,
 * clock, storage and photos. MakeUser, MakeGroup and MakePlace write rows straight through the
 * model. Call, CallAt and CallAnonymous each send one request over a fresh connection and parse a
 * JSON reply when there is one.
 */
#include "support/api_test.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/backend.h"
#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"
#include "model/model.h"
#include "model/entity.h"
#include "storage/local_storage.h"
#include "tokens/tokens.h"

namespace testsupport {

void ApiTest::SetUp() {
  EngineTest::SetUp();
  // The base SetUp may skip this engine or fail, and everything below needs a working database.
  if (IsSkipped() || HasFatalFailure()) return;
  // Requests log one record each; keep the test output readable.
  static logging::ScopedCapture* quiet = new logging::ScopedCapture();
  (void)quiet;
  // The schema has to exist before the generation is shared and before any model row is written.
  auto migrated = migrate::Run(db_, migrate::files::versionsFromFiles());
  ASSERT_TRUE(migrated) << migrated.error().Text();
  auto shared = db_.ShareGeneration();  // as every start does
  ASSERT_TRUE(shared) << shared.error().Text();
  cfg_ = std::make_shared<config::Config>();
  cfg_->JWTSecret = "test-session-secret";
  cfg_->MediaURLSecret = "test-media-secret";
  push_ = std::make_unique<service::PushService>(db_, *cfg_);
  storage_ = MakeStorage();
  ASSERT_TRUE(storage_);
  photos_ = std::make_unique<media::PhotoService>();
  update_ = MakeUpdateChecker();
  updater_ = MakeUpdater();
  reads_ = std::make_shared<middleware::ReadMemo>();
  // The clock is read through Now() on each call, so MoveClock shifts the time the application
  // sees while it runs.
  router_ = app::BuildRouter(areas::Deps{.db = db_,
                                         .cfg = *cfg_,
                                         .now = [this] { return Now(); },
                                         .push = push_.get(),
                                         .storage = storage_.get(),
                                         .photos = photos_.get(),
                                         .update = update_.get(),
                                         .updater = updater_.get(),
                                         .reads = reads_});
  server_ = std::make_unique<http::Server>(*router_, http::ServerOptions{.trustedProxies = trustedProxies_});
  // Port "0" lets the system pick a free port; Port() reads back the one chosen.
  ASSERT_TRUE(server_->Listen("127.0.0.1", "0"));
  // Run blocks until Shutdown, so it serves on its own thread, which TearDown joins.
  thread_ = std::thread([this] { (void)server_->Run(); });
}

void ApiTest::TearDown() {
  // server_ is still null when SetUp returned early, before the server was made, so there is
  // nothing to stop.
  if (server_) {
    server_->Shutdown(std::chrono::seconds(2));
    thread_.join();
    server_.reset();
  }
  // The router goes before the services whose pointers it was built with.
  router_.reset();
  updater_.reset();
  update_.reset();
  photos_.reset();
  storage_.reset();
  push_.reset();  // waits for test notifications still on their way
  EngineTest::TearDown();
}

std::unique_ptr<ApiTest::Peer> ApiTest::StartPeer() {
  // A separate handle opened from the same dialect and dsn, so the peer has a pool of its own on
  // the same data.
  auto db = database::Open(dialect(), dsn());
  EXPECT_TRUE(db) << db.error().Text();
  if (!db) return nullptr;
  // Deps fields not named here keep their defaults, so the peer gets no push service, update
  // checker or updater.
  std::unique_ptr<Peer> peer(new Peer(areas::Deps{.db = *db,
                                                  .cfg = *cfg_,
                                                  .now = [this] { return Now(); },
                                                  .storage = storage_.get(),
                                                  .photos = photos_.get()}));
  // Built from the Peer's own deps_, which is why the Deps are stored in the Peer and outlive the
  // router.
  peer->router_ = app::BuildRouter(peer->deps_);
  peer->server_ = std::make_unique<http::Server>(*peer->router_, http::ServerOptions{});
  EXPECT_TRUE(peer->server_->Listen("127.0.0.1", "0"));
  // The raw pointer stays valid after the unique_ptr moves to the caller, because the Peer object
  // itself does not move.
  peer->thread_ = std::thread([p = peer.get()] { (void)p->server_->Run(); });
  return peer;
}

// Shutdown and join run before the members are destroyed, so the serving thread is gone before
// router_ and server_ go.
ApiTest::Peer::~Peer() {
  server_->Shutdown(std::chrono::seconds(2));
  thread_.join();
}

std::unique_ptr<storage::Storage> ApiTest::MakeStorage() {
  // Media files go under this test's own folder.
  auto local = storage::LocalStorage::New(dir().string());
  EXPECT_TRUE(local) << local.error().Text();
  if (!local) return nullptr;
  return std::make_unique<storage::LocalStorage>(std::move(*local));
}

std::unique_ptr<updatecheck::Checker> ApiTest::MakeUpdateChecker() { return updatecheck::Start(""); }

Caller ApiTest::MakeUser(const std::string& role, const std::string& name) {
  static std::atomic<int> serial{0};
  int n = serial++;
  // Only the hash is stored on the user; the plain token is returned for the Bearer header.
  auto token = tokens::NewAPIToken();
  EXPECT_TRUE(token);
  model::User u;
  u.Name = name.empty() ? fmt::format("user{}", n) : name;
  u.Email = fmt::format("user{}-{}@example.test", n, ::getpid());
  u.Role = role;
  u.APITokenHash = token->hash;
  auto created = model::Create(db_, u);
  EXPECT_TRUE(created) << created.error().Text();
  // The ID is read from u after Create.
  return {u.ID, token->token};
}

std::string ApiTest::MakeGroup(const Caller& owner, const std::vector<Caller>& members, const std::string& name) {
  model::Group g;
  g.Name = name;
  g.CreatedBy = owner.id;
  auto created = model::Create(db_, g);
  EXPECT_TRUE(created) << created.error().Text();
  auto add = [&](const std::string& userID, const std::string& role) {
    model::GroupMember m;
    m.GroupID = g.ID;
    m.UserID = userID;
    m.Role = role;
    auto r = model::Create(db_, m);
    EXPECT_TRUE(r) << r.error().Text();
  };
  // The owner always gets an "owner" row first; every other listed user becomes a "member".
  add(owner.id, "owner");
  for (const auto& m : members) add(m.id, "member");
  return g.ID;
}

std::string ApiTest::MakePlace(const std::string& groupID, const std::string& name) {
  model::Place p;
  p.GroupID = groupID;
  p.Name = name;
  p.Lat = 41.8902;
  p.Lng = 12.4922;
  p.Category = "attraction";
  auto created = model::Create(db_, p);
  EXPECT_TRUE(created) << created.error().Text();
  return p.ID;
}

namespace {

// Status and raw body are always copied; json stays null when the body is empty or fails to parse.
ApiReply toReply(const HttpReply& r) {
  ApiReply out;
  out.status = r.status;
  out.body = r.body;
  if (!r.body.empty()) {
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    if (!ec) out.json = std::move(v);
  }
  return out;
}

// The Authorization header is sent only for a non-empty token, so CallAnonymous sends none. A null
// body sends no body and no Content-Type, and Request adds Content-Length itself.
ApiReply send(uint16_t port, const std::string& token, const std::string& method, const std::string& path,
              const boost::json::value& body) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::string text;
  if (!body.is_null()) {
    headers.emplace_back("Content-Type", "application/json");
    text = boost::json::serialize(body);
  }
  return toReply(Request(port, method, path, headers, text));
}

}  // namespace

ApiReply ApiTest::Call(const Caller& who, const std::string& method, const std::string& path,
                       const boost::json::value& body) {
  // Always this fixture's own server; CallAt reaches a peer.
  return send(Port(), who.token, method, path, body);
}

ApiReply ApiTest::CallAt(uint16_t port, const Caller& who, const std::string& method, const std::string& path,
                         const boost::json::value& body) {
  return send(port, who.token, method, path, body);
}

ApiReply ApiTest::CallAnonymous(const std::string& method, const std::string& path, const boost::json::value& body) {
  return send(Port(), "", method, path, body);
}

}  // namespace testsupport
