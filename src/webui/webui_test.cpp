// The web client's hosting rules over a real socket, with a small file table
// standing in for the built client.
#include "webui/webui.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#ifdef WANDERKIN_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include "app/backend.h"
#include "contentcoding/gzip.h"
#include "core/text.h"
#include "http/server.h"
#include "support/http_client.h"
#include "webui/compress.h"

namespace {

using testsupport::Request;

// The table has seven files and no compressed copies, because gzip and brotli default to empty, so
// none of these answers carries Vary or Content-Encoding. "docs" has an index and "empty" does
// not, and only one path sits under "assets/".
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
  // The order matters: the pipeline goes first, then the API route, and Register comes last
  // because it takes every path left over. Listening on port "0" lets the system pick a free port,
  // which Port() reads back.
  explicit Running(std::span<const webui::EmbeddedFile> files) : server_(router_, {}) {
    app::InstallPipeline(router_);
    router_.Get("/api/trips", {[](http::Context& c) { return c.RawJSON(200, R"({"data":[]})"); }});
    webui::Register(router_, files);
    EXPECT_TRUE(server_.Listen("127.0.0.1", "0").has_value());
    // Run blocks until Shutdown, so it runs on its own thread while the test sends requests.
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  // Shutdown with a two-second grace period followed by join ensures the thread has ended before
  // the router and server are destroyed.
  ~Running() {
    server_.Shutdown(std::chrono::seconds(2));
    thread_.join();
  }
  uint16_t Port() const { return server_.Port(); }

 private:
  // router_ is declared before server_, so it is already constructed when server_ receives it in
  // the initializer list.
  http::Router router_;
  http::Server server_;
  std::thread thread_;
};

TEST(WebUI, ServesFilesWithIndexFallbackOutsideTheAPI) {
  Running app(kClient);
  const std::string index(kClient[0].bytes);
  // Each case checks the status, the exact body and the content type. The query is ignored when
  // matching paths, a trailing slash is stripped, a ".." segment fails validation and falls back
  // to index.html rather than reaching sw.js, and a missing asset also gets the index.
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
  // Folder paths such as "/docs" and "/docs/" resolve to that folder's index.html rather than the
  // root one.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = Request(app.Port(), tc.method, tc.path);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.Header("Content-Type"), tc.type);
    // Validation rests on the ETag alone; no answer should carry a modification date.
    EXPECT_EQ(r.Header("Last-Modified"), "");
  }
}

// Requests the file handler passes on must still get the pipeline's JSON error, as must the 403 it
// raises itself.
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
  // "/empty" is a folder with files but no index.html, so it is refused with 403 instead of
  // getting the root fallback.
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.path);
    // The zero Content-Length gives POST and PUT a framed empty body, so the server does not wait
    // for one.
    auto r = Request(app.Port(), tc.method, tc.path, {{"Content-Length", "0"}});
    EXPECT_EQ(r.status, tc.status);
    // Every one of these errors, including the 403 from the static handler, is rendered by the
    // pipeline as JSON with a code starting "HTTP_".
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_NE(r.body.find(R"("code":"HTTP_)"), std::string::npos) << r.body;
  }
}

TEST(WebUI, HeadAnswersTheLengthWithoutABody) {
  Running app(kClient);
  testsupport::HttpConn conn(app.Port());
  // A raw connection is used so that the absence of a body after a HEAD answer can be observed
  // directly.
  ASSERT_TRUE(conn.SendRaw("HEAD /sw.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = conn.Read(std::chrono::seconds(5), true);
  EXPECT_EQ(r.status, 200);
  // HEAD reports the length a GET would send while sending none of it.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(kClient[1].bytes.size()));
  EXPECT_EQ(r.body, "");
}

TEST(WebUI, CachesOnlyHashedAssets) {
  Running app(kClient);
  // Only paths under "assets/" get the year-long immutable caching, because their names change
  // with their content.
  EXPECT_EQ(Request(app.Port(), "GET", "/assets/index-AbC123.js").Header("Cache-Control"),
            "public, max-age=31536000, immutable");
  // Unhashed files such as the service worker must be revalidated on every load.
  EXPECT_EQ(Request(app.Port(), "GET", "/sw.js").Header("Cache-Control"), "");
  EXPECT_EQ(Request(app.Port(), "GET", "/").Header("Cache-Control"), "");
}

TEST(WebUI, WithoutTheClientEveryPageIsThePlaceholder) {
  // hasBuiltAssets keys on "index.html" alone, so an empty table counts as having no client.
  EXPECT_FALSE(webui::hasBuiltAssets({}));
  EXPECT_TRUE(webui::hasBuiltAssets(kClient));
  // An empty table makes Register mount the placeholder handler instead of the file handler.
  Running app({});
  // Even a path that would name a real file gets the placeholder page.
  for (const char* path : {"/", "/trips/123", "/sw.js"}) {
    SCOPED_TRACE(path);
    auto r = Request(app.Port(), "GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>Wanderkin</title>"), std::string::npos);
    EXPECT_NE(r.body.find("Frontend not built yet"), std::string::npos);
  }
  // The placeholder still passes /api paths and non-read methods down the chain.
  EXPECT_EQ(Request(app.Port(), "GET", "/api/no-such-route").status, 404);
  EXPECT_EQ(Request(app.Port(), "POST", "/x", {{"Content-Length", "0"}}).status, 404);
}

// Pages and files carry the page headers, the client's placeholder too;
// the API answers stay as they are.
TEST(WebUI, PagesCarryTheirSecurityHeaders) {
  // This is the policy with no media origins; every page below must carry exactly this string.
  const std::string policy = webui::ContentSecurityPolicy({});
  for (const std::string part : {"default-src 'self'", "frame-ancestors 'none'", "object-src 'none'", "base-uri 'self'",
                                 "img-src 'self' data: blob: https://tile.openstreetmap.org;"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  Running app(kClient);
  // A second server with no files checks that the placeholder carries the same headers.
  Running bare(std::span<const webui::EmbeddedFile>{});
  for (auto [port, path] : {std::pair{app.Port(), "/"}, {app.Port(), "/trips/1"}, {app.Port(), "/assets/index-AbC123.js"},
                            {bare.Port(), "/"}}) {
    auto r = Request(port, "GET", path);
    EXPECT_EQ(r.Header("Content-Security-Policy"), policy) << path;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin") << path;
    EXPECT_EQ(r.Header("Permissions-Policy"), "camera=(self)") << path;
  }
  // /api paths leave the handler before the headers are applied, so API answers carry no policy.
  EXPECT_EQ(Request(app.Port(), "GET", "/api/trips").Header("Content-Security-Policy"), "");
}

TEST(WebUI, AMediaStoreOriginJoinsThePolicyOnlyWhenItIsOne) {
  // The cases show that the host is lowercased, the port is kept, a query ends the host, a scheme
  // other than http(s) is rejected, and a space or ";" in the host rejects the whole URL.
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
    // *tc.origin is false only for an empty expected origin.
    if (*tc.origin) {
      // The origin must be the last source in media-src, placed right after "blob:" and before
      // ";".
      EXPECT_NE(policy.find(std::string("media-src 'self' blob: ") + tc.origin + ";"), std::string::npos) << policy;
    } else {
      // An origin that is rejected must leave the policy identical to one with no media origins at
      // all.
      EXPECT_EQ(policy, webui::ContentSecurityPolicy({})) << tc.url;
    }
  }
}

// --- compressed delivery ---

// A client table as the build stores it: each file with the copies the
// build would make of it.
class BuiltClient {
 public:
  // The constructor runs CopiesOf on each file exactly as the build would, so the test serves
  // copies of realistic sizes.
  BuiltClient(std::initializer_list<std::pair<std::string_view, std::string>> files) {
    for (const auto& [path, bytes] : files) {
      auto copies = webui::CopiesOf(path, bytes);
      // A deque never moves existing elements on push_back, so string_views into earlier Kept
      // entries stay valid.
      kept_.push_back({std::string(path), bytes, std::move(copies.gzip), std::move(copies.brotli)});
    }
    // The views are built only after every Kept entry has its final place.
    for (const auto& k : kept_) files_.push_back({k.path, k.bytes, k.gzip, k.brotli});
  }
  std::span<const webui::EmbeddedFile> Files() const { return files_; }
  // Looks a file up by its exact table path, without a leading slash.
  const webui::EmbeddedFile& operator[](std::string_view path) const {
    return *std::ranges::find(files_, path, &webui::EmbeddedFile::path);
  }

 private:
  struct Kept {
    std::string path, bytes, gzip, brotli;
  };
  std::deque<Kept> kept_;
  std::vector<webui::EmbeddedFile> files_;
};

std::string gunzip(std::string_view in) {
  // 64 << 20 is 67,108,864. A failed decode yields a marker text that matches none of the files'
  // bytes.
  return contentcoding::Gunzip(in, 64 << 20).value_or("<not a whole gzip stream>");
}

std::string unbrotli(std::string_view in) {
#ifdef WANDERKIN_HAVE_BROTLI
  // The nullptr arguments select the library's default allocator.
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  auto next = reinterpret_cast<const uint8_t*>(in.data());
  size_t available = in.size();
  std::string out;
  uint8_t chunk[16384];
  // Starting from NEEDS_MORE_OUTPUT makes the loop run at least once.
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop repeats while the decoder has filled the chunk. Each pass appends the bytes written,
  // which is sizeof chunk minus the room left.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* to = chunk;
    size_t room = sizeof chunk;
    rc = BrotliDecoderDecompressStream(s, &available, &next, &room, &to, nullptr);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - room);
  }
  BrotliDecoderDestroyInstance(s);
  // Success also requires that all input was consumed, so trailing bytes after the stream count as
  // a failure.
  return rc == BROTLI_DECODER_RESULT_SUCCESS && available == 0 ? out : "<not a whole brotli stream>";
#else
  (void)in;
  // Without a decoder, any Brotli body compares unequal to the file, which makes a wrong choice of
  // coding fail visibly.
  return "<no brotli decoder in this build>";
#endif
}

// The body as the client reads it, undoing the answer's Content-Encoding.
std::string decoded(const testsupport::HttpReply& r) {
  std::string coding = r.Header("Content-Encoding");
  if (coding == "gzip") return gunzip(r.body);
  if (coding == "br") return unbrotli(r.body);
  // A coding the test cannot undo yields a marker instead of raw bytes.
  return coding.empty() ? r.body : "<unknown coding " + coding + ">";
}

// Every Vary header's names, joined: CORS adds one of its own.
std::string varyOf(const testsupport::HttpReply& r) {
  // The headers are matched without regard to case, and each value is followed by a comma, so a
  // single search covers all of them.
  std::string all;
  for (const auto& [k, v] : r.headers) {
    if (core::EqualFoldASCII(k, "Vary")) all += v + ",";
  }
  return all;
}

bool variesByCoding(const testsupport::HttpReply& r) {
  return varyOf(r).find("Accept-Encoding") != std::string::npos;
}

// Numbering each line keeps the text repetitive without being identical: repeated("x", 2) gives
// "x0\nx1\n".
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += std::string(piece) + std::to_string(i) + "\n";
  return out;
}

// The static builds the copies once and shares them across tests.
const BuiltClient& compressedClient() {
  // index.html and the script are long enough to compress. "{}" is too short for either coding to
  // shrink it, and icon.png is skipped by its extension even though its text is repetitive.
  static const BuiltClient client{
      {"index.html", "<!doctype html><title>Wanderkin</title>" + repeated("<link rel=\"modulepreload\" href=\"/a\">", 40)},
      {"assets/app-1a2b.js", repeated("export function plan(day) { return day.stops.map((s) => s.place); } // ", 200)},
      {"manifest.webmanifest", "{}"},
      {"icon.png", repeated("not really a picture ", 200)},
  };
  return client;
}

// Tests that need Brotli copies are skipped in builds that cannot make them.
#define REQUIRE_BROTLI()                                                          \
  if (!webui::BrotliBuilt()) GTEST_SKIP() << "this build stores no Brotli copies"

TEST(WebUICompression, ChoosesTheCodingFromAcceptEncoding) {
  REQUIRE_BROTLI();
  const BuiltClient& client = compressedClient();
  const auto& script = client["assets/app-1a2b.js"];
  ASSERT_FALSE(script.gzip.empty());
  ASSERT_FALSE(script.brotli.empty());
  // Brotli must be the smaller copy for the preference cases to mean anything.
  ASSERT_LT(script.brotli.size(), script.gzip.size());
  Running app(client.Files());
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Headers headers;
    // An empty string means the file goes as it is. A higher weight wins, equal weights favour br,
    // then any copy over identity. A named coding's q=0 also hides it from "*". "identity" alone
    // at the default weight beats gzip at 0.5. A list of nothing but invalid weights selects
    // nothing, and unknown parameters such as level are ignored.
    const char* coding;
  } cases[] = {
      {{}, ""},
      {{{"Accept-Encoding", ""}}, ""},
      {{{"Accept-Encoding", "gzip"}}, "gzip"},
      {{{"Accept-Encoding", "br"}}, "br"},
      {{{"Accept-Encoding", "gzip, deflate, br"}}, "br"},
      {{{"Accept-Encoding", "gzip;q=1, br;q=0.5"}}, "gzip"},
      {{{"Accept-Encoding", "gzip ; q=0.5 , br ;q=0.6"}}, "br"},
      {{{"Accept-Encoding", "gzip;q=0.001"}}, "gzip"},
      {{{"Accept-Encoding", "gzip;q=0"}}, ""},
      {{{"Accept-Encoding", "gzip;q=0, br;q=0.000"}}, ""},
      {{{"Accept-Encoding", "*"}}, "br"},
      {{{"Accept-Encoding", "*;q=0.5"}}, "br"},
      {{{"Accept-Encoding", "br;q=0, gzip"}}, "gzip"},
      {{{"Accept-Encoding", "br;q=0, *"}}, "gzip"},
      {{{"Accept-Encoding", "*;q=0"}}, ""},
      {{{"Accept-Encoding", "identity;q=0, *;q=0"}}, ""},
      {{{"Accept-Encoding", "identity"}}, ""},
      {{{"Accept-Encoding", "gzip;q=0.5, identity"}}, ""},
      {{{"Accept-Encoding", "identity;q=0.5, gzip;q=0.5"}}, "gzip"},
      {{{"Accept-Encoding", "GZIP"}}, "gzip"},
      {{{"Accept-Encoding", "Br;Q=0.9, GZip;Q=0.8"}}, "br"},
      {{{"Accept-Encoding", "x-gzip"}}, "gzip"},
      {{{"Accept-Encoding", "deflate, compress"}}, ""},
      {{{"Accept-Encoding", "br;q=2, gzip;q=abc, ;;,=,, br;q=0.5.1"}}, ""},
      // An element whose weight is no qvalue is unsaid; a later one names the coding.
      {{{"Accept-Encoding", "br;q=-1, gzip;q=1.0001, gzip"}}, "gzip"},
      {{{"Accept-Encoding", "br;level=5"}}, "br"},
      // A range counts bytes of the file as it is; ranges are not served.
      {{{"Accept-Encoding", "gzip, br"}, {"Range", "bytes=0-9"}}, ""},
  };
  for (const auto& tc : cases) {
    std::string trace;
    for (const auto& [k, v] : tc.headers) trace += k + ": " + v + "; ";
    SCOPED_TRACE(trace);
    // Each header set is checked both on the asset and on a deep link, which gets index.html's
    // copies through the fallback.
    for (const char* path : {"/assets/app-1a2b.js", "/trips/12/plan"}) {
      SCOPED_TRACE(path);
      auto r = Request(app.Port(), "GET", path, tc.headers);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("Content-Encoding"), tc.coding);
      // Content-Length must match the bytes actually sent, whatever the coding.
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
      const auto& file = std::string_view(path).starts_with("/assets") ? script : client["index.html"];
      EXPECT_EQ(decoded(r), file.bytes);
      // A file with copies varies by coding even when it is sent as it is.
      EXPECT_TRUE(variesByCoding(r)) << varyOf(r);
    }
  }
}

// A cache holding one coding's bytes revalidates only those: each coding
// has its own tag, and If-None-Match is matched against the one being sent.
TEST(WebUICompression, EachCodingHasItsOwnTag) {
  REQUIRE_BROTLI();
  Running app(compressedClient().Files());
  // Asking for "identity" alone yields the uncompressed bytes and their tag.
  const char* codings[] = {"identity", "gzip", "br"};
  std::vector<std::string> tags;
  for (const char* coding : codings) {
    auto r = Request(app.Port(), "GET", "/assets/app-1a2b.js", {{"Accept-Encoding", coding}});
    ASSERT_EQ(r.status, 200);
    tags.push_back(r.Header("ETag"));
    EXPECT_EQ(tags.back().front(), '"') << tags.back();
  }
  // All three tags share one digest and differ only by the suffix of the coding: none, "-gz" or
  // "-br".
  EXPECT_NE(tags[0], tags[1]);
  EXPECT_NE(tags[0], tags[2]);
  EXPECT_NE(tags[1], tags[2]);
  const std::string policy = webui::ContentSecurityPolicy({});
  for (size_t held = 0; held < tags.size(); ++held) {
    for (size_t asked = 0; asked < std::size(codings); ++asked) {
      SCOPED_TRACE(std::string("holding ") + codings[held] + ", accepting " + codings[asked]);
      // A plain tag, its weak form and a list containing it must all count as a match.
      for (const std::string& inm : {tags[held], "W/" + tags[held], "\"other\", " + tags[held]}) {
        auto r = Request(app.Port(), "GET", "/assets/app-1a2b.js",
                         {{"Accept-Encoding", codings[asked]}, {"If-None-Match", inm}});
        // A 304 comes only when the held tag belongs to the coding that would be sent now.
        EXPECT_EQ(r.status, held == asked ? 304 : 200) << inm;
        // The ETag of the coding being chosen is sent on 304 answers as well as on 200.
        EXPECT_EQ(r.Header("ETag"), tags[asked]);
        EXPECT_TRUE(variesByCoding(r));
        // The page headers are applied before the file is sent, so even a 304 carries them.
        EXPECT_EQ(r.Header("Content-Security-Policy"), policy);
        if (r.status == 304) {
          EXPECT_EQ(r.body, "");
        }
      }
    }
  }
  // The index fallback is tagged the same way.
  auto page = Request(app.Port(), "GET", "/trips/1", {{"Accept-Encoding", "gzip"}});
  // The index fallback uses the same digest and suffix scheme as any other file.
  ASSERT_TRUE(page.Header("ETag").ends_with("-gz\"")) << page.Header("ETag");
  // "/" serves the same index.html, so a tag obtained from a deep link revalidates it.
  EXPECT_EQ(Request(app.Port(), "GET", "/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", page.Header("ETag")}}).status,
            304);
  // Without Accept-Encoding the identity tag is sent, which differs from the gzip tag, so the full
  // page comes back.
  EXPECT_EQ(Request(app.Port(), "GET", "/", {{"If-None-Match", page.Header("ETag")}}).status, 200);
}

// What the build stores no copy of goes as it is, with no Vary on a coding
// it cannot change.
TEST(WebUICompression, AFileWithoutCopiesGoesAsItIs) {
  const BuiltClient& client = compressedClient();
  // gzip's own framing makes the copy of "{}" larger than the input, so the build keeps none.
  EXPECT_TRUE(client["manifest.webmanifest"].gzip.empty());  // no smaller
  EXPECT_TRUE(client["manifest.webmanifest"].brotli.empty());
  EXPECT_TRUE(client["icon.png"].gzip.empty());  // compressed already, by its kind
  Running app(client.Files());
  for (const char* path : {"/manifest.webmanifest", "/icon.png"}) {
    SCOPED_TRACE(path);
    auto r = Request(app.Port(), "GET", path, {{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Encoding"), "");
    // HasCopies is false for both files, so the server never adds Vary.
    EXPECT_FALSE(variesByCoding(r)) << varyOf(r);
    EXPECT_EQ(r.body, client[std::string_view(path).substr(1)].bytes);
    // The identity tag revalidates a file that has no copies.
    auto again = Request(app.Port(), "GET", path, {{"If-None-Match", r.Header("ETag")}});
    EXPECT_EQ(again.status, 304);
  }
}

TEST(WebUICompression, HeadAnswersTheLengthOfTheCodingItWouldSend) {
  Running app(compressedClient().Files());
  const auto& script = compressedClient()["assets/app-1a2b.js"];
  // The gzip request expects the length of the stored gzip copy, and the identity request expects
  // the length of the file as it is.
  for (auto [accept, length] : {std::pair{"gzip", script.gzip.size()}, {"identity", script.bytes.size()}}) {
    SCOPED_TRACE(accept);
    testsupport::HttpConn conn(app.Port());
    ASSERT_TRUE(conn.SendRaw(std::string("HEAD /assets/app-1a2b.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: ") + accept +
                             "\r\n\r\n"));
    auto head = conn.Read(std::chrono::seconds(5), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(length));
    EXPECT_EQ(head.body, "");
    EXPECT_TRUE(variesByCoding(head));
    auto get = Request(app.Port(), "GET", "/assets/app-1a2b.js", {{"Accept-Encoding", accept}});
    // HEAD must choose the same coding and tag as the matching GET.
    EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
    EXPECT_EQ(head.Header("Content-Encoding"), get.Header("Content-Encoding"));
    // The next request on the same connection still parses: no body was sent.
    ASSERT_TRUE(conn.SendRaw("GET /manifest.webmanifest HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The reply to the follow-up request is read whole, so any body sent after the HEAD answer
    // would have corrupted it.
    EXPECT_EQ(conn.Read(std::chrono::seconds(5)).body, "{}");
  }
}

// The copies compiled into this build decode to the client's files, and
// every text file of some size has them.
TEST(WebUICompression, TheBuiltClientsCopiesDecodeToItsFiles) {
  // Iterates over the table actually compiled in, which is empty in a build without the client.
  for (const auto& f : webui::BuiltFiles()) {
    SCOPED_TRACE(f.path);
    bool text = webui::Compressible(f.path);
    if (!text) {
      // Kinds that are compressed already must never carry copies.
      EXPECT_TRUE(f.gzip.empty() && f.brotli.empty());
      continue;
    }
    // Text files of at least 1024 bytes are expected to shrink under gzip. Brotli copies must be
    // present exactly when the build has the encoder.
    if (f.bytes.size() >= 1024) {
      EXPECT_FALSE(f.gzip.empty());
      EXPECT_EQ(f.brotli.empty(), !webui::BrotliBuilt());
    }
    if (!f.gzip.empty()) {
      // Every stored copy must be strictly smaller than the file and must decode back to it.
      EXPECT_LT(f.gzip.size(), f.bytes.size());
      EXPECT_EQ(gunzip(f.gzip), f.bytes);
    }
    if (!f.brotli.empty()) {
      EXPECT_LT(f.brotli.size(), f.bytes.size());
      EXPECT_EQ(unbrotli(f.brotli), f.bytes);
    }
  }
}

}  // namespace
