/*
 * Exercises Router and Context through three helpers: req builds a bare request, answer makes a
 * handler that echoes its own name plus any id and placeId parameters, and serve runs one request
 * through a router and returns its status and body. The tests cover route matching, the lane a
 * request is served in, prefixed middleware, the error handler, query, cookie and local parsing,
 * JSON body checks, and the split between Admit and Serve. Each table-driven case names its method
 * and target when it fails.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Only method and target are set; headers, body and remote address keep their defaults.
IncomingRequest req(std::string method, std::string target) {
  IncomingRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// The body is the name followed by " id=…" then " placeId=…" for each non-empty parameter, so a
// test can see both which route matched and what it captured.
Handler answer(std::string name) {
  return [name](Context& c) -> core::Result<void> {
    std::string params;
    for (auto key : {"id", "placeId"}) {
      if (!c.Param(key).empty()) params += std::string(" ") + key + "=" + c.Param(key);
    }
    return c.Send(200, "text/plain", name + params);
  };
}

struct Served {
  int status;
  std::string body;
};

// Runs the whole chain synchronously on this thread and reads the result back from the context.
Served serve(const Router& r, std::string method, std::string target) {
  Context c(r, req(std::move(method), std::move(target)));
  r.Serve(c);
  return {c.StatusCode(), c.GetResponse().body};
}

// The literal routes "reorder" and "nearby" are registered before their ":placeId" and ":id"
// siblings, and the table expects them to win. Matching ignores case, a trailing slash and the
// query string. "P%2F9" is captured as "P/9", so the path is decoded only after it is split. HEAD
// is answered by the GET route. A known path with the wrong method gets 405, and an unknown one
// gets 404. "//" leaves an empty segment that ":id" does not match.
TEST(Router, MatchesInRegistrationOrderIgnoringCaseAndTrailingSlash) {
  Router r;
  r.Get("/api/trips", {answer("list")});
  r.Put("/api/trips/:id/places/reorder", {answer("reorder")});
  r.Put("/api/trips/:id/places/:placeId", {answer("update")});
  r.Get("/api/places/nearby", {answer("nearby")});
  r.Get("/api/places/:id", {answer("get")});

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/trips", 200, "list"},
      {"GET", "/API/Trips/", 200, "list"},
      {"GET", "/api/trips?page=2", 200, "list"},
      {"PUT", "/api/trips/T1/places/reorder", 200, "reorder id=T1"},
      {"PUT", "/api/trips/T1/places/P%2F9", 200, "update id=T1 placeId=P/9"},
      {"GET", "/api/places/nearby", 200, "nearby"},
      {"GET", "/api/places/abc", 200, "get id=abc"},
      {"HEAD", "/api/trips", 200, "list"},
      {"POST", "/api/trips", 405, "Method Not Allowed"},
      {"GET", "/api/trips/T1/places", 404, "Cannot GET /api/trips/T1/places"},
      {"GET", "/api/places//", 404, "Cannot GET /api/places//"},
  };
  for (const auto& tc : cases) {
    auto got = serve(r, tc.method, tc.target);
    EXPECT_EQ(got.status, tc.status) << tc.method << " " << tc.target;
    EXPECT_EQ(got.body, tc.body) << tc.method << " " << tc.target;
  }
}

// A request may be served on the connection's thread only when every entry
// it would run is quick, or a quick middleware answers it first.
TEST(Router, QuickWhenTheWholeChainIsQuick) {
  Router r;
  auto pass = [](Context& c) { return c.Next(); };
  r.Use(Quick(pass));
  // With a predicate, this middleware answers OPTIONS itself, so such a request stops there before
  // the slow "/api" middleware.
  r.Use(Quick(pass, [](const Context& c) { return c.Method() == "OPTIONS"; }));
  // Not marked Quick, so every request under "/api" that reaches it is served off the connection
  // thread, including "/api/missing" whose 404 comes after it.
  r.Use("/api", pass);
  r.Get("/health", {Quick(answer("ok"))});
  r.Get("/slow", {answer("slow")});
  r.Get("/api/quick", {Quick(answer("api"))});

  struct Case {
    const char* method;
    const char* target;
    bool quick;
  } cases[] = {
      {"GET", "/health", true},      {"HEAD", "/health", true},     {"GET", "/slow", false},
      {"GET", "/api/quick", false},  // behind slow middleware
      {"OPTIONS", "/api/x", true},   // answered by quick middleware first
      {"GET", "/missing", true},     {"POST", "/health", true},     {"GET", "/api/missing", false},
  };
  for (const auto& tc : cases) {
    Context c(r, req(tc.method, tc.target));
    EXPECT_EQ(r.LaneOf(c) == Router::Lane::Quick, tc.quick) << tc.method << " " << tc.target;
  }
}

// The "/health" route is registered between the two Use calls, yet only the unprefixed middleware
// runs for it, because "/health" is outside "/api".
TEST(Router, MiddlewareRunsForItsPrefixAndCanStopTheChain) {
  Router r;
  std::vector<std::string> seen;
  r.Use([&](Context& c) {
    seen.push_back("all");
    return c.Next();
  });
  r.Get("/health", {answer("health")});
  r.Use("/api", [&](Context& c) -> core::Result<void> {
    seen.push_back("auth");
    if (c.Header("Authorization").empty()) return c.Send(401, "text/plain", "no");
    return c.Next();
  });
  r.Get("/api/me", {[&](Context& c) {
                      seen.push_back("guard");
                      return c.Next();
                    },
                    answer("me")});

  EXPECT_EQ(serve(r, "GET", "/health").body, "health");
  EXPECT_EQ(seen, (std::vector<std::string>{"all"}));
  seen.clear();
  // Authentication runs before matching fails, so unknown paths are refused by it.
  EXPECT_EQ(serve(r, "GET", "/api/nothing").status, 401);
  // "/apix" shares the characters but not the segment, so the "/api" middleware does not run and
  // matching fails with 404.
  EXPECT_EQ(serve(r, "GET", "/apix").status, 404);
  seen.clear();
  Context c(r, [] {
    auto in = req("GET", "/api/me");
    // Lower-case name, looked up as "Authorization": header lookup ignores case.
    in.headers.Add("authorization", "x");
    return in;
  }());
  r.Serve(c);
  EXPECT_EQ(c.GetResponse().body, "me");
  EXPECT_EQ(seen, (std::vector<std::string>{"all", "auth", "guard"}));
}

TEST(Router, ErrorsAndExceptionsReachTheErrorHandler) {
  Router r;
  std::vector<std::pair<int, std::string>> handled;
  r.SetErrorHandler([&](Context& c, const core::Error& e) {
    handled.emplace_back(e.Status(), e.Text());
    (void)c.Send(e.Status() ? e.Status() : 500, "text/plain", "");
  });
  // Wrap keeps the inner status (409) and joins the texts with ": ".
  r.Get("/conflict", {[](Context&) -> core::Result<void> {
          return core::Fail(core::Error::Wrap("update trip", core::Error::Http(409, "taken")));
        }});
  // A thrown exception reaches the handler as an error with status 0 and the exception's text; the
  // handler in this test turns 0 into 500.
  r.Get("/throw", {[](Context&) -> core::Result<void> { throw std::runtime_error("boom"); }});
  EXPECT_EQ(serve(r, "GET", "/conflict").status, 409);
  EXPECT_EQ(serve(r, "GET", "/throw").status, 500);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0], (std::pair<int, std::string>{409, "update trip: taken"}));
  EXPECT_EQ(handled[1], (std::pair<int, std::string>{0, "boom"}));
}

TEST(Context, QueryCookiesAndLocals) {
  Router r;
  // "a" appears twice and the first value wins; "+" decodes to a space, "%E2%82%AC" to three raw
  // bytes, and "flag" has no "=" but still counts as present.
  auto in = req("GET", "/x?a=1&b=hello+world&c=%E2%82%AC&a=2&flag");
  // A quoted cookie value is unquoted, "empty=" is present with an empty value, and "sess" is only
  // a prefix of a name, so it is absent.
  in.headers.Add("Cookie", "theme=dark; session=\"abc.def\"; empty=");
  Context c(r, std::move(in));
  EXPECT_EQ(c.Query("a"), "1");
  EXPECT_EQ(c.Query("b"), "hello world");
  EXPECT_EQ(c.Query("c"), "\xE2\x82\xAC");
  EXPECT_TRUE(c.HasQuery("flag"));
  EXPECT_FALSE(c.HasQuery("missing"));
  EXPECT_EQ(c.Cookie("session").value_or("-"), "abc.def");
  EXPECT_EQ(c.Cookie("empty").value_or("-"), "");
  EXPECT_FALSE(c.Cookie("sess").has_value());
  c.SetLocal<std::string>("user_id", "u1");
  c.SetLocal<bool>("allowPaidAPI", true);
  ASSERT_NE(c.Local<std::string>("user_id"), nullptr);
  EXPECT_EQ(*c.Local<std::string>("user_id"), "u1");
  EXPECT_EQ(c.Local<int>("user_id"), nullptr);  // wrong type is absent, not a crash
  EXPECT_TRUE(*c.Local<bool>("allowPaidAPI"));
}

// Each refusal, whatever its cause, is a 400 with the same message. The refused bodies include
// deep nesting, trailing text and comments.
TEST(Context, JSONBodyRefusesWhatIsNotAJSONObject) {
  Router r;
  struct Case {
    const char* contentType;
    std::string body;
    bool ok;
  } cases[] = {
      {"application/json", R"({"name":"Rome"})", true},
      {"Application/JSON; charset=utf-8", R"({"name":"Rome"})", true},
      {"", R"({"name":"Rome"})", false},
      {"text/plain", R"({"name":"Rome"})", false},
      {"application/json", "[1,2]", false},
      {"application/json", "{\"name\":", false},
      {"application/json", "{\"a\":\"\xff\"}", false},           // invalid UTF-8
      {"application/json", std::string("{\"a\":\"x\0y\"}", 11), false},  // raw NUL
      {"application/json", std::string(100000, '[') + std::string(100000, ']'), false},
      {"application/json", "{\"a\":1} trailing", false},
      {"application/json", "{/*c*/}", false},
  };
  for (const auto& tc : cases) {
    auto in = req("POST", "/x");
    // An empty content type stands for no header at all.
    if (*tc.contentType) in.headers.Add("Content-Type", tc.contentType);
    in.body = tc.body;
    Context c(r, std::move(in));
    auto got = c.JSONBody();
    EXPECT_EQ(got.has_value(), tc.ok) << tc.body.substr(0, 40);
    if (!got) {
      EXPECT_EQ(got.error().Status(), 400);
      EXPECT_EQ(got.error().Message(), "invalid request body");
    }
  }
}

// Gates run once: on the headers in Admit, skipped by the Serve that
// follows; a refusal is answered by the full chain without the handler.
TEST(Router, AdmitRunsTheGatesOnceAndServeRepeatsARefusal) {
  Router r;
  std::vector<std::string> trace;
  r.Use([&](Context& c) {
    trace.push_back("logger");
    return c.Next();
  });
  // Gate marks this middleware to run in Admit, on the headers alone, before any body is read.
  r.Use("/api", Gate([&](Context& c) -> core::Result<void> {
          trace.push_back("auth");
          if (c.Header("Authorization").empty()) return c.Send(401, "text/plain", "who are you");
          c.SetLocal<std::string>("user", "alice");
          return c.Next();
        }));
  auto guard = Gate([&](Context& c) -> core::Result<void> {
    trace.push_back("guard " + c.Param("id"));
    // Failing with 403 is a refusal too, just like sending an answer without calling Next.
    if (c.Header("X-Admin").empty()) return core::HttpFail(403, "admin only");
    return c.Next();
  });
  r.Post("/api/things/:id", {guard, [&](Context& c) {
           const std::string* user = c.Local<std::string>("user");
           trace.push_back("handler " + (user ? *user : std::string("?")) + " " + std::string(c.Body()));
           return c.Send(201, "text/plain", "made");
         }});
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool admitted;
    int status;
    std::vector<std::string> admitTrace, serveTrace;
  } cases[] = {
      {{{"Authorization", "x"}, {"X-Admin", "1"}}, true, 201, {"auth", "guard 7"}, {"logger", "handler alice body"}},
      {{}, false, 401, {"auth"}, {"logger"}},
      {{{"Authorization", "x"}}, false, 403, {"auth", "guard 7"}, {"logger"}},
  };
  for (const auto& tc : cases) {
    IncomingRequest in = req("POST", "/api/things/7");
    for (const auto& [k, v] : tc.headers) in.headers.Add(k, v);
    Context c(r, std::move(in));
    trace.clear();
    // Admit runs only the gates, so the logger is not traced. Route parameters already resolve
    // here ("guard 7").
    EXPECT_EQ(r.Admit(c), tc.admitted);
    EXPECT_EQ(trace, tc.admitTrace);
    trace.clear();
    // The body is attached only to an admitted request. Serve then runs the logger and handler,
    // skips the gates, and still sees the "user" local set during Admit. After a refusal, Serve
    // runs the logger alone and answers with the refused status.
    if (tc.admitted) c.AttachBody("body", nullptr);
    r.Serve(c);
    EXPECT_EQ(trace, tc.serveTrace);
    EXPECT_EQ(c.StatusCode(), tc.status);
  }
}

}  // namespace
}  // namespace http
