// Compressed answers through a real server on loopback: which answers go in
// gzip, to which clients, and how tags and 304s follow the representation.
#include "middleware/compress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>

#include "contentcoding/gzip.h"
#include "database/database.h"
#include "http/router.h"
#include "http/server.h"
#include "middleware/etag.h"
#include "middleware/read_memo.h"
#include "support/http_client.h"

namespace middleware {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpReply;

// A JSON text of exactly n bytes.
std::string jsonOf(size_t n) {
  // Filler letters cycle a, h, o, v, c, … and are added until two bytes are left for the closing
  // quote and brace; an n below 8 still yields the 8-byte minimum.
  std::string body = "{\"a\":\"";
  for (size_t i = 0; body.size() + 2 < n; ++i) body += char('a' + i * 7 % 26);
  return body + "\"}";
}

class Compressed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories, and remove_all clears anything left over from an earlier run.
    dir_ = fs::temp_directory_path() / fmt::format("wk_compress_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = database::Open(database::Dialect::SQLite, (dir_ / "t.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;

    // Installed on the whole group, so every /api route below, including unknown ones, passes
    // through compression.
    router_.Use("/api", CompressAnswers());
    router_.Get("/api/json/:n", {[](http::Context& c) { return c.RawJSON(200, jsonOf(std::stoul(c.Param("n")))); }});
    // Large but not JSON, so it must stay uncompressed.
    router_.Get("/api/text", {[](http::Context& c) { return c.Send(200, "text/plain", std::string(4096, 't')); }});
    // A large error body shows that compression is not limited to status 200.
    router_.Get("/api/refused", {[](http::Context& c) { return c.RawJSON(409, jsonOf(2048)); }});
    router_.Get("/api/encoded", {[](http::Context& c) {
                  // An answer that already has a coding must not be gzipped again.
                  c.SetHeader("Content-Encoding", "br");
                  return c.RawJSON(200, jsonOf(4096));
                }});
    router_.Get("/api/media", {[](http::Context& c) {
                  c.SetHeader("Content-Type", "application/json");
                  auto sent = std::make_shared<bool>(false);
                  // The stream yields the body once and then an empty view, which ends it; a
                  // streamed body is never compressed.
                  return c.Stream(200, [sent, body = jsonOf(4096)]() -> core::Result<std::string_view> {
                    if (*sent) return std::string_view();
                    *sent = true;
                    return std::string_view(body);
                  });
                }});
    // The handler behind this counts its runs in runs_, so the tests can see when an answer came
    // from the memo.
    auto remembered = ConditionalGet("secret", Remembering{memo_, db_});
    router_.Get("/api/tagged/:n", {remembered, [this](http::Context& c) {
                                     ++runs_;
                                     return c.RawJSON(200, jsonOf(std::stoul(c.Param("n"))));
                                   }});
    // Port "0" lets the system choose a free port, which Port() then reports.
    ASSERT_TRUE(server_.Listen("127.0.0.1", "0"));
    thread_ = std::thread([this] { (void)server_.Run(); });
  }
  void TearDown() override {
    // Shutdown comes before the join, so Run can return and the thread can finish.
    server_.Shutdown(std::chrono::seconds(2));
    if (thread_.joinable()) thread_.join();
    // The test's database handle is dropped before its directory is removed.
    db_ = database::Db();
    fs::remove_all(dir_);
  }

  HttpReply get(const std::string& target, const std::string& acceptEncoding, const std::string& ifNoneMatch = "",
                const char* method = "GET") {
    std::vector<std::pair<std::string, std::string>> headers;
    // "-" means that no Accept-Encoding header is sent, so the plain answer can be used as the
    // baseline.
    if (acceptEncoding != "-") headers.emplace_back("Accept-Encoding", acceptEncoding);
    if (!ifNoneMatch.empty()) headers.emplace_back("If-None-Match", ifNoneMatch);
    // HEAD is written by hand on a raw connection with Connection: close, so the reply can be read
    // without expecting a body.
    if (std::string_view(method) == "HEAD") {
      testsupport::HttpConn conn(server_.Port());
      std::string head = fmt::format("HEAD {} HTTP/1.1\r\nHost: t\r\n", target);
      for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
      conn.SendRaw(head + "Connection: close\r\n\r\n");
      return conn.Read(std::chrono::seconds(10), true);
    }
    return testsupport::Request(server_.Port(), method, target, headers);
  }

  // The body as the client reads it, decoded.
  static std::string decoded(const HttpReply& r) {
    if (r.Header("Content-Encoding") != "gzip") return r.body;
    // The 1 MiB cap bounds the decoded size, and a body that fails to decode turns into a visible
    // mismatch instead of an exception.
    return contentcoding::Gunzip(r.body, 1 << 20).value_or("<not gzip>");
  }

  fs::path dir_;
  database::Db db_;
  std::shared_ptr<ReadMemo> memo_ = std::make_shared<ReadMemo>();
  std::atomic<int> runs_{0};
  http::Router router_;
  http::Server server_{router_};
  std::thread thread_;
};

TEST_F(Compressed, LargeJSONGoesInGzipToClientsThatTakeIt) {
  struct Case {
    std::string target;
    std::string acceptEncoding;  // "-": no header
    bool gzip;
    bool varies;
  } cases[] = {
      {"/api/json/1023", "gzip", false, false},
      {"/api/json/1024", "gzip", false, false},  // 1 KiB is not over it
      {"/api/json/1025", "gzip", true, true},
      {"/api/json/4096", "gzip, deflate, br", true, true},
      {"/api/json/4096", "x-gzip", true, true},
      {"/api/json/4096", "*", true, true},
      {"/api/json/4096", "gzip;q=0", false, true},
      {"/api/json/4096", "gzip;q=0, *", false, true},
      {"/api/json/4096", "identity", false, true},
      {"/api/json/4096", "br", false, true},
      {"/api/json/4096", "-", false, true},
      {"/api/refused", "gzip", true, true},  // a refusal with a large body too
      {"/api/missing", "gzip", false, false},  // a small error
      {"/api/text", "gzip", false, false},
      {"/api/encoded", "gzip", false, false},
      {"/api/media", "gzip", false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target + " Accept-Encoding: " + tc.acceptEncoding);
    // Each case is checked against a request without Accept-Encoding, which gives the uncompressed
    // baseline.
    HttpReply plain = get(tc.target, "-");
    HttpReply r = get(tc.target, tc.acceptEncoding);
    EXPECT_EQ(r.status, plain.status);
    // Where gzip is not expected, the encoding must be whatever the plain answer had, which is
    // "br" for /api/encoded.
    EXPECT_EQ(r.Header("Content-Encoding"), tc.gzip ? "gzip" : plain.Header("Content-Encoding"));
    EXPECT_EQ(r.Header("Vary"), tc.varies ? "Accept-Encoding" : "");
    EXPECT_EQ(decoded(r), plain.body) << "the same answer, byte for byte";
    if (tc.gzip) {
      EXPECT_LT(r.body.size(), plain.body.size());
      HttpReply head = get(tc.target, tc.acceptEncoding, "", "HEAD");
      EXPECT_EQ(head.status, r.status);
      EXPECT_EQ(head.Header("Content-Encoding"), "gzip");
      // HEAD must report the length of the gzip body that GET would send, not the length of the
      // plain body.
      EXPECT_EQ(head.Header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_EQ(head.body, "");
    }
  }
}

// A remembered read keeps both bodies: each representation has a tag of its
// own, a 304 answers the one the client holds, and a repeat runs nothing.
TEST_F(Compressed, TaggedReadsTagEachRepresentation) {
  HttpReply plain = get("/api/tagged/4096", "-");
  HttpReply gz = get("/api/tagged/4096", "gzip");
  ASSERT_EQ(plain.status, 200);
  ASSERT_EQ(gz.status, 200);
  // The gzip read after the plain one is served from the memo, so the handler has run only once.
  EXPECT_EQ(runs_, 1) << "the second read was remembered";
  const std::string tag = plain.Header("ETag"), gzTag = gz.Header("ETag");
  // The tag is a quote, the 32 hex digits of a 128-bit digest and a quote, which makes 34
  // characters.
  ASSERT_EQ(tag.size(), 34u) << tag;
  // The gzip tag is the plain tag without its closing quote, followed by -gz and a quote.
  EXPECT_EQ(gzTag, tag.substr(0, 33) + "-gz\"");
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(gz.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(decoded(gz), plain.body);
  // A repeat gzip read returns the stored compressed bytes exactly and does not compress again.
  EXPECT_EQ(get("/api/tagged/4096", "gzip").body, gz.body) << "the kept gzip body";
  EXPECT_EQ(runs_, 1);

  struct Case {
    std::string acceptEncoding, ifNoneMatch;
    int status;
    std::string tag;
    bool gzip;
  } cases[] = {
      {"-", tag, 304, tag, false},
      {"gzip", gzTag, 304, gzTag, false},
      {"gzip", "W/" + gzTag, 304, gzTag, false},
      {"gzip", tag, 200, gzTag, true},  // the client holds the other representation
      {"identity", gzTag, 200, tag, false},
      {"gzip;q=0", tag, 304, tag, false},
      {"*", "\"other\", " + gzTag, 304, gzTag, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.acceptEncoding + " If-None-Match: " + tc.ifNoneMatch);
    // A 304 comes only when If-None-Match names the tag of the representation this request would
    // get, so a gzip request that holds the plain tag gets a full 200.
    HttpReply r = get("/api/tagged/4096", tc.acceptEncoding, tc.ifNoneMatch);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.Header("ETag"), tc.tag);
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.Header("Content-Encoding"), tc.gzip ? "gzip" : "");
    EXPECT_EQ(r.body, tc.status == 304 ? "" : tc.gzip ? gz.body : plain.body);
  }
  // None of the conditional requests ran the handler.
  EXPECT_EQ(runs_, 1);

  // Small answers keep their one representation and tag.
  HttpReply small = get("/api/tagged/1000", "gzip");
  // At 1000 bytes the answer is below the threshold, so it has no gzip body, no Vary and one tag.
  EXPECT_EQ(small.Header("Content-Encoding"), "");
  EXPECT_EQ(small.Header("Vary"), "");
  EXPECT_EQ(small.body, jsonOf(1000));
  EXPECT_EQ(get("/api/tagged/1000", "gzip", small.Header("ETag")).status, 304);
}

}  // namespace
}  // namespace middleware
