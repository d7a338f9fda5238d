// The HTTP application over a real socket: pipeline, limits, time-outs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/json.hpp>
#include <future>
#include <thread>

#include "app/backend.h"
#include "http/client_ip.h"
#include "http/rate_limiter.h"
#include "http/server.h"
#include "logging/logger.h"
#include "logging/testing.h"
#include "middleware/pipeline.h"
#include "support/http_client.h"
#include "support/small_disk.h"
#include <fmt/format.h>

namespace {

using testsupport::HttpConn;
using testsupport::Request;

// The application's router on a real listener with the given options.
class Running {
 public:
  // Takes ownership of the router, listens on a loopback port and runs the server on its own
  // thread until the destructor stops it.
  explicit Running(std::unique_ptr<http::Router> router, http::ServerOptions options = {})
      : router_(std::move(router)), server_(*router_, options) {
    // Port "0" asks the kernel for any free port, and Port() reports the one it chose; a failure
    // here is only EXPECTed, so the test goes on and fails at its first request.
    auto listened = server_.Listen("127.0.0.1", "0");
    EXPECT_TRUE(listened.has_value());
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  // Shutdown has to come before join, because Run only returns once the server is told to stop, so
  // join alone would wait forever.
  ~Running() {
    server_.Shutdown(std::chrono::seconds(2));
    thread_.join();
  }
  uint16_t Port() const { return server_.Port(); }
  http::Server& Server() { return server_; }
  http::Router& Router() { return *router_; }

 private:
  // Declared before server_ on purpose: members are built in declaration order, and server_ is
  // built from *router_, so the router must exist first and be destroyed last.
  std::unique_ptr<http::Router> router_;
  http::Server server_;
  std::thread thread_;
};

// The full application pipeline plus routes that fail in each way the tests check: a thrown
// exception, an HTTP failure, an internal error, a refusal with extra fields, a named failure with
// a cause, and a failure stripped of its code. It also adds a route that answers its body's length
// and one that is slow.
std::unique_ptr<http::Router> appRouter() {
  auto r = std::make_unique<http::Router>();
  app::InstallPipeline(*r);
  // The pipeline catches the exception and answers a generic 500; the message reaches only the log
  // as "db exploded".
  r->Get("/api/boom", {[](http::Context&) -> core::Result<void> { throw std::runtime_error("db exploded"); }});
  r->Get("/api/conflict", {[](http::Context&) {
           return core::Result<void>(core::HttpFail(409, "this user has already been invited to this trip"));
         }});
  // A plain failure's text never reaches the client, which sees "internal server error"; the log
  // record carries "sql: no such table".
  r->Get("/api/internal", {[](http::Context&) { return core::Result<void>(core::Fail("sql: no such table")); }});
  r->Get("/api/refused", {[](http::Context&) {
           // A refusal answers its status, message and code, with the object's fields added after
           // error and code; it writes no error record.
           static constexpr core::Refusal kShort{409, "days would be lost", "STOPS_OUTSIDE_TRIP"};
           return core::Result<void>(core::Refuse(kShort, boost::json::object{{"days", 3}, {"blocks", 1}}));
         }});
  r->Get("/api/named", {[](http::Context&) {
           // The body shows only the name and code; the log joins name and cause as "failed to
           // create block: disk full".
           static constexpr core::NamedFailure kCreate{500, "failed to create block", "CREATE_FAILED"};
           return core::Result<void>(core::Fail(kCreate, core::Error("disk full")));
         }});
  r->Get("/api/bare", {[](http::Context&) {
           return core::Result<void>(
               std::unexpected(core::Error::Http(500, "failed to save reaction", core::Error("locked")).WithoutCode()));
         }});
  // Raises this route's limit to the default maximum and answers the byte count as a bare JSON
  // number.
  r->Post("/api/whole", {http::BodyLimit(http::kDefaultBodyLimit),
                         [](http::Context& c) { return c.RawJSON(200, std::to_string(c.Body().size())); }});
  r->Get("/api/slow", {[](http::Context& c) {
           // The 300 ms keep the request in flight long enough for other tests to act on a busy
           // connection, a shutdown or the worker pool.
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           return c.RawJSON(200, "{}");
         }});
  return r;
}

// as_object throws when the text is JSON but not an object, which fails the test.
boost::json::object parse(const std::string& s) { return boost::json::parse(s).as_object(); }

// Each case checks the status, the exact body, the JSON content type and the CORS header. Path
// matching ignores case and a trailing slash. A missing route answers 404 "Cannot GET <path>" and
// a wrong method 405. HttpFail passes its message through, while Fail and a throw both hide theirs
// behind a generic 500. The code is always HTTP_ plus the status.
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
  // Capture starts after the server is up, so only the three requests below are recorded.
  logging::ScopedCapture capture;
  Request(app.Port(), "GET", "/health?x=1");
  Request(app.Port(), "GET", "/api/internal");
  Request(app.Port(), "GET", "/api/boom");
  auto lines = capture.Lines();
  // Expected records: request /health, request /api/internal, its error record, then the error
  // record for /api/boom.
  ASSERT_EQ(lines.size(), 4u);  // the panicking request writes no "request" record

  auto first = parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& kv : first) keys.emplace_back(kv.key());
  // A boost::json object keeps its keys in insertion order, so this compares the order in which
  // the logger writes the fields, not just which fields there are.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status", "duration", "ip"}));
  EXPECT_EQ(first["msg"], "request");
  // The query string is left out of the logged path.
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

// Each form of failure answers its body; every failure is logged once with
// its cause, a refusal not at all.
TEST(Server, ErrorFormsAnswerAndLogOnce) {
  Running app(appRouter());
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* logged;  // the logged chain, or nullptr
  } cases[] = {
      {"/api/refused", 409, R"({"error":"days would be lost","code":"STOPS_OUTSIDE_TRIP","days":3,"blocks":1})",
       nullptr},
      {"/api/named", 500, R"({"error":"failed to create block","code":"CREATE_FAILED"})",
       "failed to create block: disk full"},
      {"/api/bare", 500, R"({"error":"failed to save reaction"})", "failed to save reaction: locked"},
  };
  // A fresh capture for each case, so the count of error records belongs to that request alone.
  for (const auto& tc : cases) {
    logging::ScopedCapture capture;
    auto reply = Request(app.Port(), "GET", tc.path);
    EXPECT_EQ(reply.status, tc.status) << tc.path;
    EXPECT_EQ(reply.body, tc.body) << tc.path;
    auto logged = logging::WithMsg(capture, "request error");
    // A null logged chain marks a refusal, which must write no error record at all.
    if (!tc.logged) {
      EXPECT_TRUE(logged.empty()) << tc.path;
      continue;
    }
    ASSERT_EQ(logged.size(), 1u) << tc.path;
    EXPECT_EQ(logged[0]["error"], tc.logged) << tc.path;
  }
}

// A preflight answers 204 with the CORS headers even for a path appRouter gives no route. The
// methods and allowed headers are fixed lists. The credentials and max-age headers are expected to
// be empty.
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
  http::ServerOptions options;
  // failureHeaders are added to answers the server writes itself before any route runs, which is
  // why this 413 still carries Access-Control-Allow-Origin.
  options.failureHeaders = middleware::CORSAnswerHeaders();
  Running app(appRouter(), options);
  // Judged from the declared length before any of the body is sent; a
  // browser can read the answer, and the log names the request.
  {
    logging::ScopedCapture capture;
    HttpConn conn(app.Port());
    // 104857601 is one byte over 100 MiB (104857600). No body byte follows the headers, so the 413
    // rests on the declared length alone.
    conn.SendRaw("POST /api/trips HTTP/1.1\r\nHost: x\r\nContent-Length: 104857601\r\n\r\n");
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(parse(reply.body)["code"], "HTTP_413");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    // The unread body would be taken as the next request's bytes, so the connection is expected to
    // close after the refusal.
    EXPECT_TRUE(conn.Closed());
    auto logged = logging::WithMsg(capture, "request error");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["method"], "POST");
    EXPECT_EQ(logged[0]["path"], "/api/trips");
    EXPECT_EQ(logged[0]["status"], 413);
  }
  // Exactly the limit is read in full by a route that takes it.
  {
    // Exactly kDefaultBodyLimit bytes; /api/whole answers the count it read, so the reply is the
    // limit as text.
    std::string body(http::kDefaultBodyLimit, 'x');
    auto reply = Request(app.Port(), "POST", "/api/whole", {}, body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(http::kDefaultBodyLimit));
  }
  // A chunked body is judged while it is read.
  {
    HttpConn conn(app.Port());
    conn.SendRaw("POST /api/whole HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Each chunk carries 0x100000 bytes (1 MiB), as its hex size line says. The loop stops after
    // at most 102 chunks, or sooner when a send fails because the server closed. At least 100
    // sends must succeed, so the server took the full 100 MiB before refusing what came after.
    std::string chunk = "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
    int sent = 0;
    while (sent <= 101 && conn.SendRaw(chunk)) ++sent;
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, 413);
    EXPECT_GE(sent, 100);
  }
}

// Each case uses a fresh connection. The cases are a garbage request line, a non-numeric length,
// two lengths, a NUL byte in a header, a 40000-byte header and a bad chunk size line. All get 400,
// except the oversized header, which gets 431, and every connection must close.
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

// A Transfer-Encoding another reader could frame differently is refused
// before anything runs, so the bytes after the headers never become a
// second request.
TEST(Server, AmbiguousTransferEncodingIsRefusedAndClosed) {
  auto router = appRouter();
  // Counts how often the DELETE hidden after the headers ran; every refused case must leave it at
  // zero.
  std::atomic<int> smuggled{0};
  router->Delete("/api/smuggled", {[&](http::Context& c) {
                   ++smuggled;
                   return c.NoContent();
                 }});
  Running app(std::move(router));
  const std::string inner = "DELETE /api/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // Wraps inner in one chunk: its size in hex, the bytes, then the zero-size last chunk that ends
  // the body.
  const std::string chunkedInner = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", inner.size(), inner);
  // Each case puts a full request after the headers, which would run as a second request if the
  // server framed the body another way. The cases are an unknown coding, a lookalike name, chunked
  // with another coding or repeated, in one list or over two headers, with empty list elements,
  // and chunked on HTTP/1.0.
  const std::string cases[] = {
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked,chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, Chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked,,chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ,chunked\r\n\r\n" + inner,
      "POST /health HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedInner + inner,
      "GET /health HTTP/1.0\r\nTransfer-Encoding: identity\r\n\r\n" + inner,
  };
  for (const auto& raw : cases) {
    HttpConn conn(app.Port());
    conn.SendRaw(raw);
    auto reply = conn.Read();
    EXPECT_EQ(reply.status, 400) << raw.substr(0, 90);
    EXPECT_TRUE(conn.Closed()) << raw.substr(0, 90);
  }
  EXPECT_EQ(smuggled.load(), 0);
  // A chunked body on HTTP/1.1 is still read as one request.
  HttpConn conn(app.Port());
  // Chunked alone, even capitalised, is accepted on HTTP/1.1. The chunk holding inner is read as
  // the body, so /health answers 405 for POST and the DELETE inside does not run.
  conn.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunkedInner);
  EXPECT_EQ(conn.Read().status, 405);
  // Sent as a request in its own right on the same connection, the DELETE runs once, answering
  // 204.
  conn.SendRaw(inner);
  EXPECT_EQ(conn.Read().status, 204);
  EXPECT_EQ(smuggled.load(), 1);
}

// An upload route behind a gate, as /api is behind authentication: what the
// handler saw of each body, and how often it ran.
struct Upload {
  // How many times the handler ran; stays zero when every gate or limit refuses before it.
  std::atomic<int> calls{0};
  // Size of the last body the handler saw.
  std::atomic<size_t> size{0};
  std::atomic<bool> spooled{false};
  // True when every byte of the last body was 'b', so a spooled body came back unchanged.
  std::atomic<bool> intact{false};
  // Permission bits of the spool file, taken with fstat while the handler runs.
  std::atomic<unsigned> mode{0};
  // True when the spool file had a link count of zero, meaning no directory entry names it.
  std::atomic<bool> unnamed{false};
};

// The /api gate refuses without the exact Authorization value, and adminOnly adds a second gate on
// one route. The upload routes take the default maximum, /api/note keeps the route default and
// /api/tiny allows 16 bytes. The handler holds u by reference, so u must outlive the server, as it
// does when declared before Running.
std::unique_ptr<http::Router> gatedRouter(Upload& u) {
  auto r = appRouter();
  r->Use("/api", http::Gate([](http::Context& c) -> core::Result<void> {
    if (c.Header("Authorization") != "let-me-in") {
      // Returning without Next ends the chain here, so no later handler runs and no body limit is
      // reached.
      return http::WriteErrorBody(c, 401, "not logged in", "UNAUTHORIZED");
    }
    return c.Next();
  }));
  auto adminOnly = http::Gate([](http::Context& c) -> core::Result<void> {
    if (c.Header("X-Role") != "admin") return http::WriteErrorBody(c, 403, "admin only", "FORBIDDEN");
    return c.Next();
  });
  auto handler = [&u](http::Context& c) -> core::Result<void> {
    ++u.calls;
    std::string_view body = c.Body();
    u.size = body.size();
    u.intact = body.find_first_not_of('b') == std::string_view::npos;
    u.spooled = c.SpooledBody() != nullptr;
    // SpooledBody is null for a body held in memory, so the file checks run only for spooled
    // bodies.
    if (const http::BodyFile* f = c.SpooledBody()) {
      struct stat st {};
      if (::fstat(f->Fd(), &st) == 0) {
        u.mode = st.st_mode & 07777;
        u.unnamed = st.st_nlink == 0;
      }
    }
    return c.RawJSON(200, "{}");
  };
  r->Post("/api/upload", {http::BodyLimit(http::kDefaultBodyLimit), handler});
  r->Post("/api/admin/upload", {http::BodyLimit(http::kDefaultBodyLimit), adminOnly, handler});
  r->Post("/api/note", {handler});
  r->Post("/api/tiny", {http::BodyLimit(16), handler});
  return r;
}

// Each refused case declares a 100 MiB body or is chunked, and sends just 1000 bytes of it. The
// answer must arrive within five seconds, carry the pipeline's CORS header and Connection: close,
// and end the connection. The handler must never run. In the 100-continue case the gate refuses
// before any 100 is sent.
TEST(Server, ARefusedRequestsBodyIsNeverRead) {
  Upload u;
  Running app(gatedRouter(u));
  const std::string big = "Content-Length: 104857600\r\n";
  struct Case {
    std::string name;
    std::string head;  // headers without the final blank line
    int status;
  } cases[] = {
      {"no credentials", "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + big, 401},
      {"no credentials, waits for 100", "POST /api/upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + big, 401},
      {"route guard", "POST /api/admin/upload HTTP/1.1\r\nHost: x\r\nAuthorization: let-me-in\r\n" + big, 403},
      {"chunked", "POST /api/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 401},
  };
  for (const auto& tc : cases) {
    HttpConn conn(app.Port());
    // Only the headers and a first piece: the answer must not wait for the rest.
    conn.SendRaw(tc.head + "\r\n" + std::string(1000, 'b'));
    auto reply = conn.Read(std::chrono::seconds(5));
    EXPECT_EQ(reply.status, tc.status) << tc.name;
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*") << tc.name;  // the whole pipeline answered
    EXPECT_EQ(reply.Header("Connection"), "close") << tc.name;
    EXPECT_TRUE(conn.Closed()) << tc.name;
  }
  EXPECT_EQ(u.calls.load(), 0);

  // A small refused body is dropped and the connection kept.
  HttpConn conn(app.Port());
  // All ten body bytes are already sent, so the server can read past them and keep the connection
  // for the next request.
  conn.SendRaw("POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nbbbbbbbbbb");
  EXPECT_EQ(conn.Read().status, 401);
  conn.SendRaw("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: let-me-in\r\nContent-Length: 3\r\n\r\nbbb");
  EXPECT_EQ(conn.Read().status, 200);
  EXPECT_EQ(u.calls.load(), 1);
  EXPECT_EQ(u.size.load(), 3u);
  // A 3-byte body stays in memory, so SpooledBody is null.
  EXPECT_FALSE(u.spooled.load());

  // 100 Continue goes only to a request that passed.
  conn.SendRaw(
      "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: let-me-in\r\nExpect: 100-continue\r\n"
      "Content-Length: 4\r\n\r\n");
  // The interim 100 Continue is read as a reply of its own, and the final 200 only after the four
  // body bytes are sent.
  EXPECT_EQ(conn.Read().status, 100);
  conn.SendRaw("bbbb");
  EXPECT_EQ(conn.Read().status, 200);
  EXPECT_EQ(u.size.load(), 4u);
}

// A route takes the body it needs: a JSON route 1 MiB unless it says
// otherwise. A larger body is refused before a byte of it is read, whether
// declared or chunked, and after the gates have had their say.
TEST(Server, EachRouteTakesBodiesUpToItsOwnLimit) {
  Upload u;
  Running app(gatedRouter(u));
  const std::string auth = "Authorization: let-me-in\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string body;  // sent after the headers
    int status;
  } cases[] = {
      {"default, over", "POST /api/note HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1048577\r\n", "{", 413},
      {"default, no credentials", "POST /api/note HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n", "{", 401},
      {"default, waits for 100",
       "POST /api/note HTTP/1.1\r\nHost: x\r\n" + auth + "Expect: 100-continue\r\nContent-Length: 104857600\r\n", "", 413},
      {"small route, over", "POST /api/tiny HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 17\r\n",
       std::string(17, 'b'), 413},
      {"small route, chunked", "POST /api/tiny HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n",
       "11\r\n" + std::string(17, 'b') + "\r\n0\r\n\r\n", 413},
      {"unknown path", "POST /api/nowhere HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 104857600\r\n", "", 413},
  };
  for (const auto& tc : cases) {
    HttpConn conn(app.Port());
    conn.SendRaw(tc.head + "\r\n" + tc.body);
    auto reply = conn.Read(std::chrono::seconds(5));
    EXPECT_EQ(reply.status, tc.status) << tc.name;
    EXPECT_TRUE(conn.Closed()) << tc.name;
  }
  EXPECT_EQ(u.calls.load(), 0);
  // At the limit the body is read and the route runs.
  EXPECT_EQ(Request(app.Port(), "POST", "/api/note", {{"Authorization", "let-me-in"}}, std::string(1 << 20, 'b')).status,
            200);
  EXPECT_EQ(Request(app.Port(), "POST", "/api/tiny", {{"Authorization", "let-me-in"}}, std::string(16, 'b')).status,
            200);
  EXPECT_EQ(u.calls.load(), 2);
}

TEST(Server, LargeBodiesAndBodiesOverTheBudgetGoToAnUnnamedOwnerOnlyFile) {
  Upload u;
  // The budget caps the body bytes held in memory across requests at 8 KiB. A body that does not
  // fit goes to a file in spoolDir, and its lease is returned when the request ends.
  http::MemoryBudget budget(8 * 1024);
  http::ServerOptions options;
  options.bodyBudget = &budget;
  options.spoolDir = ::testing::TempDir();
  Running app(gatedRouter(u), options);
  struct Case {
    size_t size;
    bool chunked;
    bool spooled;
  } cases[] = {
      {4 * 1024, false, false},          // in memory
      {(1 << 20) + 1, false, true},      // over the in-memory size
      {3 << 20, true, true},             // chunked, spooled once it outgrows memory
      {16 * 1024, false, true},          // small, but over what the budget has left
  };
  for (const auto& tc : cases) {
    std::string body(tc.size, 'b');
    testsupport::HttpReply reply;
    if (tc.chunked) {
      HttpConn conn(app.Port());
      conn.SendRaw("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: let-me-in\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Sends the body in 100000-byte chunks with hex size lines. For 3 << 20 = 3145728 bytes that
      // is 31 full chunks and a last one of 45728.
      for (size_t at = 0; at < body.size(); at += 100000) {
        std::string piece = body.substr(at, 100000);
        conn.SendRaw(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
      }
      conn.SendRaw("0\r\n\r\n");
      reply = conn.Read();
    } else {
      reply = Request(app.Port(), "POST", "/api/upload", {{"Authorization", "let-me-in"}}, body);
    }
    EXPECT_EQ(reply.status, 200) << tc.size;
    EXPECT_EQ(u.size.load(), tc.size);
    EXPECT_TRUE(u.intact.load()) << tc.size;
    EXPECT_EQ(u.spooled.load(), tc.spooled) << tc.size;
    if (tc.spooled) {
      // 0600 is read and write for the owner alone.
      EXPECT_EQ(u.mode.load(), 0600u) << tc.size;
      EXPECT_TRUE(u.unnamed.load()) << tc.size;
    }
  }
  // Zero once all four requests are done: every lease was given back, including those of spooled
  // bodies.
  EXPECT_EQ(budget.InUse(), 0u);  // every lease was given back
}

// A body the spool has no room for is refused with 507 and its cause in the
// log; the room it took is given back, and the server goes on.
TEST(Server, ABodyTheSpoolHasNoRoomForIsRefusedWith507) {
  // Builds a 1 MiB filesystem for the spool; the test is skipped where one cannot be made.
  testsupport::SmallDisk disk(1 << 20);
  if (!disk.Ok()) GTEST_SKIP() << disk.Why();
  Upload u;
  http::MemoryBudget budget(8 * 1024);
  http::ServerOptions options;
  options.bodyBudget = &budget;
  options.spoolDir = disk.Path().string();
  Running app(gatedRouter(u), options);
  logging::ScopedCapture capture;
  // 3 MiB is over the 8 KiB budget, so it goes to the spool, which fills up; the handler never
  // runs.
  auto full = Request(app.Port(), "POST", "/api/upload", {{"Authorization", "let-me-in"}}, std::string(3 << 20, 'b'));
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, R"({"error":"not enough disk space","code":"HTTP_507"})");
  EXPECT_EQ(u.calls.load(), 0);
  int logged = 0;
  for (const auto& line : capture.Lines()) {
    auto record = parse(line);
    if (record["msg"] != "request error") continue;
    ++logged;
    EXPECT_EQ(record["status"], 507);
    // The log joins the answer's message, the spool step and the system's error text.
    EXPECT_EQ(record["error"], "not enough disk space: spool body: No space left on device");
  }
  EXPECT_EQ(logged, 1);
  // 512 KiB fits only if the failed body's space was given back, and it is spooled because it
  // exceeds the 8 KiB budget.
  auto fits = Request(app.Port(), "POST", "/api/upload", {{"Authorization", "let-me-in"}}, std::string(512 << 10, 'b'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_TRUE(u.spooled.load());
  EXPECT_TRUE(u.intact.load());
}

TEST(Server, AMultipartFormIsReadFromTheSpooledBody) {
  auto router = appRouter();
  // A multipart error becomes a failure answer; a form missing either part gets 400.
  router->Post("/api/form", {http::BodyLimit(http::kDefaultBodyLimit), [](http::Context& c) -> core::Result<void> {
                 auto form = c.Multipart();
                 if (!form) return core::Fail(std::move(form.error()));
                 const http::FormFile* f = form->File("photo");
                 const std::string* title = form->Value("title");
                 if (!f || !title) return core::HttpFail(400, "missing");
                 bool intact = f->data.find_first_not_of('p') == std::string_view::npos;
                 // Doubled braces are literal JSON braces for fmt, and bools print as true or
                 // false.
                 return c.RawJSON(200, fmt::format(R"({{"spooled":{},"size":{},"intact":{},"title":"{}"}})",
                                                   c.SpooledBody() != nullptr, f->data.size(), intact, *title));
               }});
  Running app(std::move(router));
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nRome\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
      std::string(3 << 20, 'p') + "\r\n--XyZ--\r\n";
  auto reply = Request(app.Port(), "POST", "/api/form", {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  // size 3145728 is the 3 << 20 bytes of 'p', read out of the spooled body with nothing lost.
  EXPECT_EQ(reply.body, R"({"spooled":true,"size":3145728,"intact":true,"title":"Rome"})");
}

TEST(Server, AtTheConnectionCapTheLongestWaitingConnectionMakesRoom) {
  http::ServerOptions options;
  // The cap counts every open connection, busy or waiting.
  options.maxConnections = 4;
  Running app(appRouter(), options);
  std::vector<std::unique_ptr<HttpConn>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<HttpConn>(app.Port()));
    // Headers under way, or one request answered and the connection kept
    // (a silent socket waits in the kernel until it speaks).
    if (i == 1) {
      idle.back()->SendRaw("GET /health HTTP/1.1\r\nHost:");
    } else {
      idle.back()->SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(idle.back()->Read().status, 200);
    }
    // The 50 ms pauses give the connections distinct ages, so idle[0] is the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A busy connection is never given up.
  auto busy = std::async(std::launch::async, [&] { return Request(app.Port(), "GET", "/api/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(idle[0]->Closed(std::chrono::seconds(2)));
  // One more connection closes the next oldest waiting one, idle[1], which is still partway
  // through its headers, while the slow request keeps running.
  EXPECT_EQ(Request(app.Port(), "GET", "/health").status, 200);
  EXPECT_TRUE(idle[1]->Closed(std::chrono::seconds(2)));
  EXPECT_EQ(busy.get().status, 200);
  // The newest kept connection stays open.
  EXPECT_FALSE(idle[3]->Closed(std::chrono::milliseconds(100)));
}

// Once a flood of connections has passed, the server says so once, so the
// program can give the memory back; ordinary traffic never calls it.
TEST(Server, AFloodThatPassedIsReportedOnce) {
  std::atomic<int> surges{0};
  http::ServerOptions options;
  // More than 16 connections open at once counts as a flood.
  options.surgeConnections = 16;
  options.afterSurge = [&] { ++surges; };
  Running app(appRouter(), options);
  // Sequential requests never hold more than one connection at a time, so they never count as a
  // flood.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Request(app.Port(), "GET", "/health").status, 200);
  EXPECT_EQ(surges.load(), 0);
  {
    std::vector<std::unique_ptr<HttpConn>> flood;
    // All 32 connections stay open together until the scope ends, then close at once.
    for (int i = 0; i < 32; ++i) {
      flood.push_back(std::make_unique<HttpConn>(app.Port()));
      flood.back()->SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(flood.back()->Read().status, 200);
    }
  }
  // Waits up to 3 s (150 x 20 ms) for the report, then another 1.2 s to check it is not repeated.
  for (int i = 0; i < 150 && surges.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(surges.load(), 1);
}

TEST(Server, KeepAliveExpectContinueAndHead) {
  Running app(appRouter());
  HttpConn conn(app.Port());
  for (int i = 0; i < 3; ++i) {
    conn.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(conn.Read().status, 200);
  }
  // POST to /health gets the 100, then 405 only once its four body bytes are read, and the
  // connection stays usable.
  conn.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(conn.Read().status, 100);
  conn.SendRaw("abcd");
  EXPECT_EQ(conn.Read().status, 405);
  conn.SendRaw("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = conn.Read(std::chrono::seconds(10), true);
  EXPECT_EQ(head.status, 200);
  // 15 is the length of {"status":"ok"}, which GET would send; HEAD sends the length and no body.
  EXPECT_EQ(head.Header("Content-Length"), "15");
  EXPECT_EQ(head.body, "");
}

// A body handed out piece by piece: three pieces, or two and then a failure.
http::BodySource pieces(bool failAfterTwo) {
  // Held in shared pointers so every copy of the returned function shares one counter and one
  // buffer. held keeps the piece alive after the function returns, because the returned view
  // points into it.
  auto n = std::make_shared<int>(0);
  auto held = std::make_shared<std::string>();
  return [n, held, failAfterTwo]() -> core::Result<std::string_view> {
    // Call 0 gives "ab", call 1 "cd" and call 2 "ef", each letter 'a' + 2i and the next. From call
    // 3 on an empty view marks the end. With failAfterTwo, call 2 fails instead.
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
  // The client keeps the chunk framing, so the body shows each two-byte chunk with its size line
  // and the zero-size last chunk.
  EXPECT_EQ(whole.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(whole.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(whole.body, "2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n");

  // A failing source cuts the answer off: no last chunk, the connection closes.
  auto cut = Request(app.Port(), "GET", "/stream?fail=1");
  // Two chunks, then no zero-size chunk: the client can tell the answer was cut.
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
  // Every wait is 200 ms: for headers, between requests and between body bytes.
  options.headerTimeout = std::chrono::milliseconds(200);
  options.idleTimeout = std::chrono::milliseconds(200);
  options.bodyIdleTimeout = std::chrono::milliseconds(200);
  Running app(appRouter(), options);
  // Never sends a byte, so the header time-out closes it.
  HttpConn silent(app.Port());
  EXPECT_TRUE(silent.Closed(std::chrono::seconds(10)));

  HttpConn partialHeaders(app.Port());
  partialHeaders.SendRaw("GET /health HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partialHeaders.Closed(std::chrono::seconds(10)));

  HttpConn stalledBody(app.Port());
  // Three of ten declared bytes, then silence, so the body wait closes it.
  stalledBody.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(stalledBody.Closed(std::chrono::seconds(10)));

  HttpConn idle(app.Port());
  idle.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().status, 200);
  // Answered and then left idle, so the wait between requests closes it.
  EXPECT_TRUE(idle.Closed(std::chrono::seconds(10)));
}

TEST(Server, ABodyDrippingBelowTheMinimumRateIsCutOff) {
  http::ServerOptions options;
  // Rate is checked only after the first 300 ms; after that the body must average at least 1000
  // bytes a second.
  options.bodyRateGrace = std::chrono::milliseconds(300);
  options.bodyMinRate = 1000;  // bytes per second
  Running app(appRouter(), options);
  HttpConn drip(app.Port());
  drip.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every 50 ms never pauses long, but averages 20 bytes a second.
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    drip.SendRaw("x");
    closed = drip.Closed(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
  // Closing well under 2 s, far short of the loop's own 5 s end, shows the rate check cut it off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A body at a fair pace gets through.
  HttpConn steady(app.Port());
  // 1200 bytes in six pieces 100 ms apart is about 2000 bytes a second, above the minimum, so the
  // full body arrives and /health answers 405.
  steady.SendRaw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1200\r\n\r\n");
  for (int i = 0; i < 6; ++i) {
    steady.SendRaw(std::string(200, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(steady.Read().status, 405);
}

TEST(Server, ShutdownLetsRequestsInFlightFinish) {
  auto router = appRouter();
  // Built by hand, not with Running, so the test can call Shutdown itself and check the server
  // afterwards.
  http::Server server(*router);
  ASSERT_TRUE(server.Listen("127.0.0.1", "0").has_value());
  std::thread runner([&] { (void)server.Run(); });
  auto pending = std::async(std::launch::async, [&] { return Request(server.Port(), "GET", "/api/slow"); });
  // 100 ms lets the slow request reach its handler before the shutdown starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpConn idle(server.Port());
  idle.SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.Read().status, 200);
  // Blocks until the slow request finishes or five seconds pass.
  server.Shutdown(std::chrono::seconds(5));
  runner.join();
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_TRUE(idle.Closed(std::chrono::seconds(1)));
  // A status of 0 means no answer at all: the listener is closed.
  EXPECT_EQ(Request(server.Port(), "GET", "/health").status, 0);  // no longer accepting
}

// A request whose bytes are here when the server is told to stop is still
// answered, with Connection: close: one half-sent, one sent in full on an
// idle kept-alive connection an instant before. Idle connections close.
TEST(Server, ShutdownAnswersRequestsThatHaveArrived) {
  auto router = appRouter();
  http::Server server(*router);
  ASSERT_TRUE(server.Listen("127.0.0.1", "0").has_value());
  std::thread runner([&] { (void)server.Run(); });
  std::vector<std::unique_ptr<HttpConn>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<HttpConn>(server.Port()));
    kept.back()->SendRaw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(kept.back()->Read().status, 200);
  }
  // Stops partway through a header name, so this request is still being read when the stop comes.
  kept[1]->SendRaw("POST /api/whole HTTP/1.1\r\nHost: x\r\nContent-Len");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Sent an instant before the signal: answered, whichever comes first.
  kept[0]->SendRaw("POST /api/whole HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  // Run on another thread because Shutdown blocks until open requests are done, while the test
  // still has to send kept[1]'s remaining bytes.
  auto stopped = std::async(std::launch::async, [&] { server.Shutdown(std::chrono::seconds(5)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Completes the header as Content-Length: 2 and sends the two-byte body after the stop has
  // begun.
  kept[1]->SendRaw("gth: 2\r\n\r\nhi");
  for (int i : {0, 1}) {
    auto reply = kept[i]->Read(std::chrono::seconds(3));
    EXPECT_EQ(reply.status, 200) << i;
    // /api/whole answers its body's size: 5 for "hello", 2 for "hi".
    EXPECT_EQ(reply.body, i == 0 ? "5" : "2") << i;
    if (i == 1) {
      EXPECT_EQ(reply.Header("Connection"), "close");
    }
    EXPECT_TRUE(kept[i]->Closed(std::chrono::seconds(1))) << i;
  }
  EXPECT_TRUE(kept[2]->Closed(std::chrono::seconds(1)));
  // Waiting for Shutdown before join makes sure Run has been told to stop, so the join cannot
  // hang.
  stopped.get();
  runner.join();
}

// Routes that wait on outside services have a lane of their own: when it is
// full they are turned away at once, and the workers stay free for the rest.
TEST(Server, OutsideCallsHaveABoundedLaneOfTheirOwn) {
  auto router = appRouter();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0};
  // CallsOutside sends this route to the outside lane. The handler blocks until release, so it
  // holds its lane slot the whole time.
  router->Get("/api/remote", {http::CallsOutside(), [&](http::Context& c) {
                                ++entered;
                                std::unique_lock lock(mu);
                                cv.wait(lock, [&] { return release; });
                                return c.RawJSON(200, "{}");
                              }});
  http::ServerOptions options;
  // Two workers, two outside calls at once, and one more allowed to wait for a slot.
  options.workerThreads = 2;
  options.outsideCalls = 2;
  options.outsideWaiting = 1;
  Running app(std::move(router), options);
  std::vector<std::future<testsupport::HttpReply>> hung;
  for (int i = 0; i < 3; ++i) {
    hung.push_back(std::async(std::launch::async, [&] { return Request(app.Port(), "GET", "/api/remote"); }));
  }
  // Polls up to a second for two handlers to start, then 50 ms more to show the third waits and
  // does not enter.
  for (int i = 0; i < 100 && entered.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(entered.load(), 2);
  // Full: refused at once, with a hint when to come back.
  auto busy = Request(app.Port(), "GET", "/api/remote");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.Header("Retry-After"), "2");
  EXPECT_EQ(parse(busy.body)["error"], "too many calls to outside services at once, try again shortly");
  // The workers answer as ever.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Request(app.Port(), "GET", "/api/slow").status, 200);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Once released, the waiting third call also runs, so all three get 200, and the lane takes new
  // calls after.
  for (auto& h : hung) EXPECT_EQ(h.get().status, 200);
  EXPECT_EQ(Request(app.Port(), "GET", "/api/remote").status, 200);
}

TEST(Server, ListenFailsClearlyWhenThePortIsTaken) {
  auto router = appRouter();
  http::Server first(*router);
  ASSERT_TRUE(first.Listen("127.0.0.1", "0").has_value());
  http::Server second(*router);
  // Reuses the first server's port, so bind fails and the error text names it.
  auto taken = second.Listen("127.0.0.1", std::to_string(first.Port()));
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().Text().find("bind"), std::string::npos) << taken.error().Text();
  // 99999 is above the largest TCP port, 65535, so Listen fails.
  EXPECT_FALSE(second.Listen("127.0.0.1", "99999").has_value());
}

TEST(RateLimiter, FixedWindowPerClient) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock is injected so the test can move time by hand; each key gets 10 requests per 60 s
  // window.
  http::FixedWindowLimiter limiter(10, std::chrono::seconds(60), [&] { return now; });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  // Each client key has its own count, so a second key is not limited by the first.
  EXPECT_TRUE(limiter.Allow("10.0.0.2"));
  now += std::chrono::seconds(59);
  // At 59 s the first window still holds; at 60 s a new one starts.
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  now += std::chrono::seconds(1);
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));

  // Over a socket: the eleventh request within the window gets 429.
  auto router = std::make_unique<http::Router>();
  // Only the error handler, without the full pipeline, so failures still answer JSON with a code.
  router->SetErrorHandler(middleware::ErrorHandler);
  http::FixedWindowLimiter live(10, std::chrono::seconds(60));
  // The limiter runs before the handler and counts requests whatever they answer, so ten 400s use
  // up the window and the eleventh gets 429.
  router->Post("/api/pair", {live.Middleware(), [](http::Context&) -> core::Result<void> {
                               return core::HttpFail(400, "invalid offer");
                             }});
  Running app(std::move(router));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Request(app.Port(), "POST", "/api/pair").status, 400);
  auto limited = Request(app.Port(), "POST", "/api/pair");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(parse(limited.body)["code"], "HTTP_429");
}

// Answers one request on a connection the tunnel would relay: writes
// `request`, reads to the close.
std::string relayed(http::Server& server, const std::string& request) {
  // OpenRelayed gives a connection the server treats as coming through the tunnel. On failure the
  // error text is returned in place of an answer, so the caller's checks fail and show it.
  auto fd = server.OpenRelayed();
  if (!fd) return fd.error().Text();
  (void)!write(*fd, request.data(), request.size());
  std::string answer;
  char buf[4096];
  // Reads until the server closes, so every request sent here must ask for Connection: close, or
  // this would wait.
  for (ssize_t n; (n = read(*fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(*fd);
  return answer;
}

// Runs once without and once with the loopback address named as a proxy. A direct request's
// X-Forwarded-For counts only in the second run. A relayed request always uses the last forwarded
// entry, and answers "relayed" when there is none.
TEST(Server, OnlyTheTunnelAndNamedProxiesNameTheVisitor) {
  for (bool named : {false, true}) {
    auto router = std::make_unique<http::Router>();
    router->Get("/ip", {[](http::Context& c) { return c.RawJSON(200, fmt::format("\"{}\"", http::ClientIP(c))); }});
    Running app(std::move(router), {.trustedProxies = named ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{}});
    auto from = [&](std::vector<std::pair<std::string, std::string>> headers) {
      return Request(app.Port(), "GET", "/ip", std::move(headers)).body;
    };
    // A local program is a peer like any other unless the owner named it.
    EXPECT_EQ(from({{"X-Forwarded-For", "203.0.113.9"}}), named ? "\"203.0.113.9\"" : "\"127.0.0.1\"") << named;
    EXPECT_EQ(from({}), "\"127.0.0.1\"") << named;

    std::string through = relayed(app.Server(), "GET /ip HTTP/1.1\r\nHost: a.tunnel.test\r\n"
                                                "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(through.starts_with("HTTP/1.1 200")) << through;
    // Of a two-entry X-Forwarded-For list, the last entry is the one taken.
    EXPECT_TRUE(through.ends_with("\"203.0.113.7\"")) << through;
    through = relayed(app.Server(), "GET /ip HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(through.ends_with("\"relayed\"")) << "a relayed visitor without a name is not a local peer: " << through;
  }
}

}  // namespace
