// The self-updater against a hub on loopback over TLS (a certificate made
// for the run, trusted through the CA-file option) with a test release
// key: only a download whose signature verifies replaces the program, and
// the handover is recorded instead of run.
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "crypto/primitives.h"

namespace selfupdate {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// An https server on 127.0.0.1 answering scripted paths, one connection at a time.
class TlsHub {
 public:
  // A scripted reply: its status, body and optional Location header, sent after the delay.
  struct Route {
    int status = 200;
    std::string body;
    std::string location;  // a redirect's target
    std::chrono::milliseconds delay{0};
  };

  // Binding port 0 lets the system pick a free port, which BaseURL reads back; the serving thread
  // starts only once the socket listens.
  TlsHub(const std::string& cert, const std::string& key) : ctx_(ssl::context::tls_server), acceptor_(io_) {
    ctx_.use_certificate_chain_file(cert);
    ctx_.use_private_key_file(key, ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHub() {
    // accept blocks until a connection arrives, so the destructor sets stopping_ and then connects
    // once to wake it; the loop sees the flag and ends.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  void Set(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  int Requests(const std::string& path) {
    std::lock_guard lock(mu_);
    return counts_[path];
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // An accept error or the wake-up connection goes straight back to the loop test.
      if (ec || stopping_) continue;
      ssl::stream<tcp::socket> stream(std::move(socket), ctx_);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) continue;
      // Unscripted paths answer 404 "not here".
      Route route{.status = 404, .body = "not here"};
      {
        std::lock_guard lock(mu_);
        std::string path(req.target());
        // Every request is counted, scripted or not, under the lock that Set also takes.
        counts_[path]++;
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
      }
      // The delay holds up the only serving thread, so no other connection is accepted while a
      // reply waits.
      std::this_thread::sleep_for(route.delay);
      http::response<http::string_body> res{static_cast<http::status>(route.status), 11};
      if (!route.location.empty()) res.set(http::field::location, route.location);
      res.body() = route.body;
      // Each connection carries one request.
      res.keep_alive(false);
      res.prepare_payload();
      http::write(stream, res, ec);
      stream.shutdown(ec);
    }
  }

  asio::io_context io_;
  ssl::context ctx_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
  std::thread thread_;
};

// An Ed25519 key pair made for the run.
struct ReleaseKey {
  // EVP_PKEY_Q_keygen makes a fresh key for each fixture, so the test carries no fixed key.
  ReleaseKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~ReleaseKey() { EVP_PKEY_free(key); }
  std::string Public() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    // Encoded the way the updater decodes its publicKey option: base64url of the 32 raw bytes.
    return crypto::Base64URLEncode({reinterpret_cast<const char*>(raw), len});
  }
  std::string Sign(std::string_view message) const {
    // Ed25519 signatures are 64 bytes, the length verifies requires.
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  EVP_PKEY* key;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SelfUpdate : public ::testing::Test {
 protected:
  static constexpr std::string_view kOld = "#!/bin/sh\necho old\n";
  static constexpr std::string_view kNew = "#!/bin/sh\necho new release\n";

  void SetUp() override {
    // The process id and test name keep runs and tests apart; remove_all clears what an earlier
    // run left.
    dir_ = fs::temp_directory_path() / ("wk-selfupdate-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "program");
    fs::create_directories(dir_ / "tmp");
    cert_ = (dir_ / "cert.pem").string();
    std::string key = (dir_ / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key +
                      " -out " + cert_ + " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test certificate";
    hub_ = std::make_unique<TlsHub>(cert_, key);
    target_ = dir_ / "program" / "wanderkin";
    // The old program is an executable script, so a replacement shows in both its content and its
    // mode.
    std::ofstream(target_, std::ios::binary) << kOld;
    fs::permissions(target_, fs::perms(0755));
  }
  void TearDown() override {
    // The hub is torn down first so its thread stops before its certificate files are deleted.
    hub_.reset();
    fs::remove_all(dir_);
  }

  std::string url() const { return hub_->BaseURL() + std::string(InstallerPath()); }
  // Serves the release and its .sig at the two paths the updater requests.
  void publish(std::string_view bytes, std::string_view signature) {
    hub_->Set(std::string(InstallerPath()), {.body = std::string(bytes)});
    hub_->Set(std::string(InstallerPath()) + ".sig", {.body = std::string(signature)});
  }

  std::unique_ptr<Updater> updater(std::string installerURL, std::chrono::milliseconds deadline = 10s) {
    // Pauses of 0 ms keep tests quick; start and exit record into handovers_ and exits_ instead of
    // exec and exit, and tempDir and target keep every file inside dir_.
    return newSelfUpdater(std::move(installerURL),
                          {.caFile = cert_,
                           .publicKey = key_.Public(),
                           .deadline = deadline,
                           .pause = 0ms,
                           .tempDir = (dir_ / "tmp").string(),
                           .target = target_.string(),
                           .start = [this](const Handover& h) -> core::Result<void> {
                             // Runs on the worker thread; the test reads handovers_ only after
                             // settled has seen running false under the updater's lock.
                             handovers_.push_back(h);
                             return {};
                           },
                           .exit = [this] { exits_++; }});
  }
  static State settled(Updater& u) {
    // Polls every 10 ms up to 1000 times, about 10 s, the default deadline.
    for (int i = 0; i < 1000 && u.state().running; ++i) std::this_thread::sleep_for(10ms);
    return u.state();
  }
  // Nothing of a download is left behind, and the program is as it was.
  void expectUntouched() {
    EXPECT_EQ(readFile(target_), kOld);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    // Exactly one entry: no ".update-" copy is left next to the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1);
    EXPECT_TRUE(handovers_.empty());
    EXPECT_EQ(exits_, 0);
  }

  fs::path dir_, target_;
  std::string cert_;
  ReleaseKey key_;
  std::unique_ptr<TlsHub> hub_;
  std::vector<Handover> handovers_;
  std::atomic<int> exits_{0};
};

TEST_F(SelfUpdate, ASignedReleaseReplacesTheProgramInPlaceAndHandsOverOnce) {
  publish(kNew, key_.Sign(kNew));
  auto u = updater(url());
  u->Start();
  // The second call finds running set and returns.
  u->Start();
  State s = settled(*u);
  EXPECT_EQ(s.ToJSON(), (boost::json::object{{"running", false}, {"finished", true}})) << s.error;
  EXPECT_EQ(hub_->Requests(std::string(InstallerPath())), 1) << "two starts download once";

  EXPECT_EQ(readFile(target_), kNew);
  // Masking with perms::all compares only the permission bits with the 0755 that replace sets.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the download is removed once in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1);
  ASSERT_EQ(handovers_.size(), 1u);
  EXPECT_EQ(handovers_[0].program, target_.string());
  EXPECT_EQ(exits_, 1);
}

TEST_F(SelfUpdate, AnythingButACheckedHttpsDownloadLeavesTheProgramAlone) {
  ReleaseKey stranger;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string url;
    std::string error;
  };
  const std::string sigPath = std::string(InstallerPath()) + ".sig";
  // All cases share one fixture and hub, so routes set by an earlier case stay; each case sets the
  // routes it depends on.
  const Case cases[] = {
      {"signature of other bytes", [&] { publish(kNew, key_.Sign("something else")); }, url(),
       "download installer: signature does not verify"},
      {"signature by another key", [&] { publish(kNew, stranger.Sign(kNew)); }, url(),
       "download installer: signature does not verify"},
      {"signature missing",
       [&] {
         publish(kNew, "");
         // The signature path answers 404, which download treats as not verified.
         hub_->Set(sigPath, {.status = 404});
       },
       url(), "download installer: signature does not verify"},
      {"signature cut short", [&] { publish(kNew, key_.Sign(kNew).substr(0, 63)); }, url(),
       "download installer: signature does not verify"},
      {"no release", [&] { hub_->Set(std::string(InstallerPath()), {.status = 404}); }, url(),
       "download installer: unexpected status 404"},
      {"plain http", [&] { publish(kNew, key_.Sign(kNew)); },
       "http://127.0.0.1:1" + std::string(InstallerPath()), "download installer: not an https URL"},
      {"redirect to plain http",
       [&] { hub_->Set(std::string(InstallerPath()), {.status = 302, .location = "http://127.0.0.1:1/x"}); }, url(),
       "download installer: not an https URL"},
  };
  // Each case gets a fresh updater; expectUntouched checks that none of its download remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    auto u = updater(c.url);
    u->Start();
    State s = settled(*u);
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(s.error, c.error);
    expectUntouched();
  }
}

TEST_F(SelfUpdate, ASlowDownloadEndsAtItsDeadlineAndANewStartTriesAgain) {
  // The release reply waits 1500 ms against a 300 ms deadline.
  hub_->Set(std::string(InstallerPath()), {.body = std::string(kNew), .delay = 1500ms});
  hub_->Set(std::string(InstallerPath()) + ".sig", {.body = key_.Sign(kNew)});
  auto u = updater(url(), 300ms);
  u->Start();
  State s = settled(*u);
  EXPECT_NE(s.error.find("download installer: "), std::string::npos);
  // Only the word "Timeout" is required in the cause's text.
  EXPECT_NE(s.error.find("Timeout"), std::string::npos) << s.error;
  expectUntouched();

  hub_->Set(std::string(InstallerPath()), {.body = std::string(kNew)});
  // The hub is still sleeping on the timed-out connection and serves one at a time, so waiting out
  // the delay keeps the retry from timing out as well.
  std::this_thread::sleep_for(1500ms);  // the hub answers one connection at a time
  u->Start();
  // Start sets running and clears error under the lock before it returns, so both hold at once.
  EXPECT_TRUE(u->state().running);
  EXPECT_EQ(u->state().error, "") << "a new start clears the last error";
  s = settled(*u);
  EXPECT_TRUE(s.finished) << s.error;
  EXPECT_EQ(readFile(target_), kNew);
}

TEST(SelfUpdateURL, FollowsTheHubBaseUnchanged) {
  // InstallerURL puts nothing between the parts, so the base's trailing slash gives a doubled
  // slash.
  EXPECT_EQ(InstallerURL("https://hub.test/"), "https://hub.test/" + std::string(InstallerPath()));
  EXPECT_TRUE(InstallerPath() == "/download/windows" || InstallerPath().starts_with("/download/linux-"));
}

}  // namespace
}  // namespace selfupdate
