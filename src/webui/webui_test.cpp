// The web client's hosting rules over a real socket, with a small file table
// standing in for the built client.
#include "webui/webui.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/backend.h"
#include "http/server.h"
#include "support/http_client.h"

namespace {

using testsupport::Request;

constexpr webui::EmbeddedFile kClient[] = {
    {"index.html", "<!doctype html><title>Wanderkin</title>"},
    {"sw.js", "self.addEventListener('fetch', () => {});"},
    {"manifest.webmanifest", "{}"},
    {"assets/index-AbC123.js", "console.log(1)"},
    {"docs/index.html", "<p>docs</p>"},
    {"docs/guide.txt", "guide"},
    {"empty/readme.txt", "a folder without an index"},
};

// The application's pipeline, one API route, then the client, on loopback.
class Running {
 public:
  explicit Running(std::span<const webui::EmbeddedFile> files) : server_(router_, {}) {
    app::InstallPipeline(router_);
    router_.Get("/api/trips", {[](http::Context& c) { return c.RawJSON(200, R"({"data":[]})"); }});
    webui::Register(router_, files);
    EXPECT_TRUE(server_.Listen("127.0.0.1", "0").has_value());
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  ~Running() {
    server_.Shutdown(std::chrono::seconds(2));
    thread_.join();
  }
  uint16_t Port() const { return server_.Port(); }

 private:
  http::Router router_;
  http::Server server_;
  std::thread thread_;
};

TEST(WebUI, ServesFilesWithIndexFallbackOutsideTheAPI) {
  Running app(kClient);
  const std::string index(kClient[0].bytes);
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body;
    const char* type;
  } cases[] = {
      {"GET", "/", 200, index, "text/html; charset=utf-8"},
      {"GET", "/trips/123", 200, index, "text/html; charset=utf-8"},
      {"GET", "/trips/123/plan?day=2", 200, index, "text/html; charset=utf-8"},
      {"GET", "/sw.js", 200, "self.addEventListener('fetch', () => {});", "text/javascript; charset=utf-8"},
      {"GET", "/sw.js/", 200, "self.addEventListener('fetch', () => {});", "text/javascript; charset=utf-8"},
      {"GET", "/manifest.webmanifest", 200, "{}", "application/manifest+json"},
      {"GET", "/docs", 200, "<p>docs</p>", "text/html; charset=utf-8"},
      {"GET", "/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8"},
      {"GET", "/docs/guide.txt", 200, "guide", "text/plain; charset=utf-8"},
      {"GET", "/docs/../sw.js", 200, index, "text/html; charset=utf-8"},
      {"GET", "/assets/missing.js", 200, index, "text/html; charset=utf-8"},
      {"GET", "/api/trips", 200, R"({"data":[]})", "application/json"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = Request(app.Port(), tc.method, tc.path);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.Header("Content-Type"), tc.type);
    EXPECT_EQ(r.Header("Last-Modified"), "");
  }
}

TEST(WebUI, LeavesTheAPIAndOtherMethodsToTheRestOfTheChain) {
  Running app(kClient);
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/api/no-such-route", 404},
      {"GET", "/api", 404},
      {"POST", "/anything", 404},
      {"PUT", "/", 404},
      {"GET", "/empty", 403},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.path);
    auto r = Request(app.Port(), tc.method, tc.path, {{"Content-Length", "0"}});
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_NE(r.body.find(R"("code":"HTTP_)"), std::string::npos) << r.body;
  }
}

TEST(WebUI, HeadAnswersTheLengthWithoutABody) {
  Running app(kClient);
  testsupport::HttpConn conn(app.Port());
  ASSERT_TRUE(conn.SendRaw("HEAD /sw.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = conn.Read(std::chrono::seconds(5), true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(kClient[1].bytes.size()));
  EXPECT_EQ(r.body, "");
}

TEST(WebUI, CachesOnlyHashedAssets) {
  Running app(kClient);
  EXPECT_EQ(Request(app.Port(), "GET", "/assets/index-AbC123.js").Header("Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(Request(app.Port(), "GET", "/sw.js").Header("Cache-Control"), "");
  EXPECT_EQ(Request(app.Port(), "GET", "/").Header("Cache-Control"), "");
}

TEST(WebUI, WithoutTheClientEveryPageIsThePlaceholder) {
  EXPECT_FALSE(webui::hasBuiltAssets({}));
  EXPECT_TRUE(webui::hasBuiltAssets(kClient));
  Running app({});
  for (const char* path : {"/", "/trips/123", "/sw.js"}) {
    SCOPED_TRACE(path);
    auto r = Request(app.Port(), "GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>Wanderkin</title>"), std::string::npos);
    EXPECT_NE(r.body.find("Frontend not built yet"), std::string::npos);
  }
  EXPECT_EQ(Request(app.Port(), "GET", "/api/no-such-route").status, 404);
  EXPECT_EQ(Request(app.Port(), "POST", "/x", {{"Content-Length", "0"}}).status, 404);
}

// Pages and files carry the page headers, the client's placeholder too;
// the API answers stay as they are.
TEST(WebUI, PagesCarryTheirSecurityHeaders) {
  const std::string policy = webui::ContentSecurityPolicy({});
  for (const std::string part : {"default-src 'self'", "frame-ancestors 'none'", "object-src 'none'", "base-uri 'self'",
                                 "img-src 'self' data: blob: https://tile.openstreetmap.org;"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  Running app(kClient);
  Running bare(std::span<const webui::EmbeddedFile>{});
  for (auto [port, path] : {std::pair{app.Port(), "/"}, {app.Port(), "/trips/1"}, {app.Port(), "/assets/index-AbC123.js"},
                            {bare.Port(), "/"}}) {
    auto r = Request(port, "GET", path);
    EXPECT_EQ(r.Header("Content-Security-Policy"), policy) << path;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin") << path;
    EXPECT_EQ(r.Header("Permissions-Policy"), "camera=(self)") << path;
  }
  EXPECT_EQ(Request(app.Port(), "GET", "/api/trips").Header("Content-Security-Policy"), "");
}

TEST(WebUI, AMediaStoreOriginJoinsThePolicyOnlyWhenItIsOne) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Pub-1.r2.dev/photos", "https://pub-1.r2.dev"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"https://media.example.test?x", "https://media.example.test"},
      {"ftp://media.example.test", ""},
      {"https://evil.test; script-src *", ""},
      {"", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(webui::OriginOf(tc.url), tc.origin) << tc.url;
    std::string policy = webui::ContentSecurityPolicy({tc.url});
    if (*tc.origin) {
      EXPECT_NE(policy.find(std::string("media-src 'self' blob: ") + tc.origin + ";"), std::string::npos) << policy;
    } else {
      EXPECT_EQ(policy, webui::ContentSecurityPolicy({})) << tc.url;
    }
  }
}

}  // namespace
