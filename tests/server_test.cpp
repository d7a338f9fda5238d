// The HTTP application over a real socket: pipeline, limits, time-outs.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <thread>

#include "app/backend.h"
#include "http/rate_limiter.h"
#include "http/server.h"
#include "logging/logger.h"
#include "middleware/pipeline.h"
#include "support/http_client.h"

namespace {

using testsupport::HttpConn;
using testsupport::Request;

// The application's router on a real listener with the given options.
class Running {
 public:
  explicit Running(std::unique_ptr<http::Router> router, http::ServerOptions options = {})
      : router_(std::move(router)), server_(*router_, options) {
    auto listened = server_.Listen("127.0.0.1", "0");
    EXPECT_TRUE(listened.has_value());
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  ~Running() {
    server_.Shutdown(std::chrono::seconds(2));
    thread_.join();
  }
  uint16_t Port() const { return server_.Port(); }
  http::Server& Server() { return server_; }
  http::Router& Router() { return *router_; }

 private:
  std::unique_ptr<http::Router> router_;
  http::Server server_;
  std::thread thread_;
};

std::unique_ptr<http::Router> appRouter() {
  auto r = std::make_unique<http::Router>();
  app::InstallPipeline(*r);
  r->Get("/api/boom", {[](http::Context&) -> core::Result<void> { throw std::runtime_error("db exploded"); }});
  r->Get("/api/conflict", {[](http::Context&) {
           return core::Result<void>(core::HttpFail(409, "this user has already been invited to this trip"));
         }});
  r->Get("/api/internal", {[](http::Context&) { return core::Result<void>(core::Fail("sql: no such table")); }});
  r->Get("/api/slow", {[](http::Context& c) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           return c.RawJSON(200, "{}");
         }});
  return r;
}

boost::json::object parse(const std::string& s) { return boost::json::parse(s).as_object(); }

TEST(Server, HealthAndTheCommonErrorBody) {
  Running app(appRouter());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/health", 200, R"({"status":"ok"})"},
      {"GET", "/HEALTH/", 200, R"({"status":"ok"})"},
      {"GET", "/api/nothing-here", 404, R"({"error":"Cannot GET /api/nothing-here","code":"HTTP_404"})"},
      {"DELETE", "/health", 405, R"({"error":"Method Not Allowed","code":"HTTP_405"})"},
      {"GET", "/api/conflict", 409,
       R"({"error":"this user has already been invited to this trip","code":"HTTP_409"})"},
      {"GET", "/api/internal", 500, R"({"error":"internal server error","code":"HTTP_500"})"},
      {"GET", "/api/boom", 500, R"({"error":"internal server error","code":"HTTP_500"})"},
  };
  for (const auto& tc : cases) {
    auto reply = Request(app.Port(), tc.method, tc.path);
    EXPECT_EQ(reply.status, tc.status) << tc.path;
    EXPECT_EQ(reply.body, tc.body) << tc.path;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json") << tc.path;
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*") << tc.path;
  }
}

TEST(Server, LogsRequestsAndErrorsWithTheirKeysInOrder) {
  Running app(appRouter());
  logging::ScopedCapture capture;
  Request(app.Port(), "GET", "/health?x=1");
  Request(app.Port(), "GET", "/api/internal");
  Request(app.Port(), "GET", "/api/boom");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);  // the panicking request writes no "request" record

  auto first = parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& kv : first) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status", "duration", "ip"}));
  EXPECT_EQ(first["msg"], "request");
  EXPECT_EQ(first["path"], "/health");
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["ip"], "127.0.0.1");
  EXPECT_TRUE(first["duration"].is_string());

  // The request record is written before the error handler runs: status 200 so far.
  auto second = parse(lines[1]);
  EXPECT_EQ(second["msg"], "request");
  EXPECT_EQ(second["status"], 200);
  auto third = parse(lines[2]);
  EXPECT_EQ(third["msg"], "request error");
  EXPECT_EQ(third["level"], "ERROR");
  EXPECT_EQ(third["status"], 500);
  EXPECT_EQ(third["error"], "sql: no such table");
  auto fourth = parse(lines[3]);
  EXPECT_EQ(fourth["msg"], "request error");
  EXPECT_EQ(fourth["error"], "db exploded");
}

TEST(Server, AnswersCORSPreflight) {
  Running app(appRouter());
  auto reply = Request(app.Port(), "OPTIONS", "/api/trips",
                       {{"Origin", "https://example.test"}, {"Access-Control-Request-Method", "PUT"}});
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), "Origin, Content-Type, Accept, Authorization");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "");
  EXPECT_EQ(reply.Header("Access-Control-Max-Age"), "");
}

TEST(Server, BodyLimitIsExactly100MiB) {
  Running app(appRouter());
  // Judged from the declared length before any of the body is sent.
  {
    HttpConn conn(app.Port());
    conn.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 104857601\r\n\r\n");
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(parse(reply.body)["code"], "HTTP_413");
    EXPECT_TRUE(conn.Closed());
  }
  // Exactly the limit is read in full and reaches routing (405: /health is GET only).
  {
    std::string body(http::kDefaultBodyLimit, 'x');
    auto reply = Request(app.Port(), "POST", "/health", {}, body);
    EXPECT_EQ(reply.status, 405);
  }
  // A chunked body is judged while it is read.
  {
    HttpConn conn(app.Port());
    conn.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
    int sent = 0;
    while (sent <= 101 && conn.SendRaw(chunk)) ++sent;
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, 413);
    EXPECT_GE(sent, 100);
  }
}

TEST(Server, MalformedRequestsGetCleanErrors) {
  Running app(appRouter());
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nHost: x" + std::string(1, '\0') + "y\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const auto& tc : cases) {
    HttpConn conn(app.Port());
    conn.SendRaw(tc.raw);
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, tc.status) << tc.raw.substr(0, 60);
    EXPECT_TRUE(conn.Closed()) << tc.raw.substr(0, 60);
  }
  // The server still serves afterwards.
  EXPECT_EQ(Request(app.Port(), "GET", "/health").status, 200);
}

TEST(Server, KeepAliveExpectContinueAndHead) {
  Running app(appRouter());
  HttpConn conn(app.Port());
  for (int i = 0; i < 3; ++i) {
    conn.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.Read().status, 200);
  }
  conn.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(conn.Read().status, 100);
  conn.SendRaw("abcd");
  EXPECT_EQ(conn.Read().status, 405);
  conn.SendRaw("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = conn.Read(std::chrono::seconds(10), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "15");
  EXPECT_EQ(head.body, "");
}

// A body handed out piece by piece: three pieces, or two and then a failure.
http::BodySource pieces(bool failAfterTwo) {
  auto n = std::make_shared<int>(0);
  auto held = std::make_shared<std::string>();
  return [n, held, failAfterTwo]() -> core::Result<std::string_view> {
    int i = (*n)++;
    if (failAfterTwo && i == 2) return core::Fail("upstream went away");
    if (i >= 3) return std::string_view();
    *held = std::string(2, char('a' + 2 * i));
    (*held)[1] = char('a' + 2 * i + 1);
    return std::string_view(*held);
  };
}

TEST(Server, StreamsBodiesChunkedOrToTheClose) {
  auto r = appRouter();
  r->Get("/stream", {[](http::Context& c) {
           c.SetHeader("Content-Type", "image/jpeg");
           return c.Stream(200, pieces(c.Query("fail") == "1"));
         }});
  Running app(std::move(r));

  auto whole = Request(app.Port(), "GET", "/stream");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(whole.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(whole.body, "2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n");

  // A failing source cuts the answer off: no last chunk, the connection closes.
  auto cut = Request(app.Port(), "GET", "/stream?fail=1");
  EXPECT_EQ(cut.body, "2\r\nab\r\n2\r\ncd\r\n");

  // HTTP/1.0 has no chunks: the bytes run to the close.
  HttpConn old(app.Port());
  old.SendRaw("GET /stream HTTP/1.0\r\n\r\n");
  auto raw = old.Read();
  EXPECT_EQ(raw.body, "abcdef");
  EXPECT_TRUE(old.Closed());

  // After a whole stream the connection serves the next request.
  HttpConn conn(app.Port());
  conn.SendRaw("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  // Without a length the reader takes what comes until the pause.
  auto first = conn.Read(std::chrono::milliseconds(500));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n");
  conn.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.Read().status, 200);
}

TEST(Server, SilentAndSlowClientsAreCutOff) {
  http::ServerOptions options;
  options.headerTimeout = std::chrono::milliseconds(200);
  options.idleTimeout = std::chrono::milliseconds(200);
  options.bodyIdleTimeout = std::chrono::milliseconds(200);
  Running app(appRouter(), options);
  HttpConn silent(app.Port());
  EXPECT_TRUE(silent.Closed(std::chrono::seconds(10)));

  HttpConn partialHeaders(app.Port());
  partialHeaders.SendRaw("GET /health HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partialHeaders.Closed(std::chrono::seconds(10)));

  HttpConn stalledBody(app.Port());
  stalledBody.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(stalledBody.Closed(std::chrono::seconds(10)));

  HttpConn idle(app.Port());
  idle.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().status, 200);
  EXPECT_TRUE(idle.Closed(std::chrono::seconds(10)));
}

TEST(Server, ShutdownLetsRequestsInFlightFinish) {
  auto router = appRouter();
  http::Server server(*router);
  ASSERT_TRUE(server.Listen("127.0.0.1", "0").has_value());
  std::thread runner([&] { (void)server.Run(); });
  auto pending = std::async(std::launch::async, [&] { return Request(server.Port(), "GET", "/api/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpConn idle(server.Port());
  server.Shutdown(std::chrono::seconds(5));
  runner.join();
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_TRUE(idle.Closed(std::chrono::seconds(1)));
  EXPECT_EQ(Request(server.Port(), "GET", "/health").status, 0);  // no longer accepting
}

TEST(Server, ListenFailsClearlyWhenThePortIsTaken) {
  auto router = appRouter();
  http::Server first(*router);
  ASSERT_TRUE(first.Listen("127.0.0.1", "0").has_value());
  http::Server second(*router);
  auto taken = second.Listen("127.0.0.1", std::to_string(first.Port()));
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Text().find("bind"), std::string::npos) << taken.error().Text();
  EXPECT_FALSE(second.Listen("127.0.0.1", "99999").has_value());
}

TEST(RateLimiter, FixedWindowPerClient) {
  auto now = std::chrono::steady_clock::time_point{};
  http::FixedWindowLimiter limiter(10, std::chrono::seconds(60), [&] { return now; });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  EXPECT_TRUE(limiter.Allow("10.0.0.2"));
  now += std::chrono::seconds(59);
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  now += std::chrono::seconds(1);
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));

  // Over a socket: the eleventh request within the window gets 429.
  auto router = std::make_unique<http::Router>();
  router->SetErrorHandler(middleware::ErrorHandler);
  http::FixedWindowLimiter live(10, std::chrono::seconds(60));
  router->Post("/api/pair", {live.Middleware(), [](http::Context&) -> core::Result<void> {
                               return core::HttpFail(400, "invalid offer");
                             }});
  Running app(std::move(router));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Request(app.Port(), "POST", "/api/pair").status, 400);
  auto limited = Request(app.Port(), "POST", "/api/pair");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(parse(limited.body)["code"], "HTTP_429");
}

}  // namespace
