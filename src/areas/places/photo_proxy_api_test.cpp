// The place photo proxy against a fake Places service on 127.0.0.1: the
// media lookup with the key, the image passed through in pieces, each way
// the upstream can fail, and the outbound rule (the fake is the configured
// service, so only the URIs and redirects it answers are judged). Answers
// are read with libcurl, which decodes the chunked body as any browser would.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "mediasign/mediasign.h"
#include "model/model.h"
#include "support/api_test.h"
#include "support/tripwire.h"

namespace areas::places {
namespace {

namespace json = boost::json;

// The key the fake's media method demands. A request that does not carry it is answered with 401
// "no key".
constexpr std::string_view kKey = "test-places-key";

// What the fake service saw.
struct Seen {
  // The fake's handlers run on the server thread while the test reads from its own thread, so
  // every access holds this lock.
  std::mutex mu;
  std::vector<std::string> paths;
  void Add(std::string p) {
    std::lock_guard lock(mu);
    paths.push_back(std::move(p));
  }
  // Returns a copy taken under the lock, so the caller may keep it while the server goes on
  // adding.
  std::vector<std::string> All() {
    std::lock_guard lock(mu);
    return paths;
  }
};

// Builds deterministic, non-uniform bytes. For example, i=0 gives 7 and i=1 gives 138. A
// truncated, reordered or re-encoded body therefore no longer compares equal.
std::string image(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = char((i * 131 + 7) % 251);
  return out;
}

// The Places photo-media method and an image host, by the place id in the name.
class FakePlaces {
 public:
  // 3 << 20 is 3 MiB, large enough that the proxy has to pass the image through in pieces rather
  // than as one write.
  FakePlaces() : big_(image(3 << 20)) {
    router_.Get("/v1/places/:place/photos/:photo/media", {[this](http::Context& c) { return media(c); }});
    router_.Get("/img/big", {[this](http::Context& c) {
      // Records each hit on the image host, so a test can tell that both the media lookup and the
      // image fetch happened.
      seen.Add(std::string(c.Path()));
      return c.Send(200, "image/jpeg", big_);
    }});
    router_.Get("/img/gone", {[](http::Context& c) { return c.Send(404, "text/plain", "no such image"); }});
    router_.Get("/img/html", {[](http::Context& c) { return c.Send(200, "text/html", "<script>steal()</script>"); }});
    router_.Get("/img/svg", {[](http::Context& c) { return c.Send(200, "image/svg+xml", "<svg onload=steal()/>"); }});
    // A 302 to the big image, to check that redirects from the image host are followed.
    router_.Get("/img/moved", {[this](http::Context& c) {
      c.SetHeader("Location", base() + "/img/big");
      return c.Send(302, "text/plain", "");
    }});
    server_ = std::make_unique<http::Server>(router_);
    // Port "0" lets the system choose a free port. base() reads it back through Port().
    EXPECT_TRUE(server_->Listen("127.0.0.1", "0"));
    // The server runs on its own thread. The destructor shuts it down within a second and joins
    // that thread.
    thread_ = std::thread([this] { (void)server_->Run(); });
  }
  ~FakePlaces() {
    server_->Shutdown(std::chrono::seconds(1));
    thread_.join();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", server_->Port()); }
  const std::string& big() const { return big_; }

  Seen seen;
  Seen keys;          // each media request's path and the key it carried
  std::string wire;   // "127.0.0.1:<port>" of what must never be reached
  std::string other;  // the base of another origin

 private:
  // Records the path with its query and the key that came with it, then picks an answer by the
  // place segment. The three redirect cases come before the key check, so a request without the
  // key is still answered. That lets the second fake in TheKeyStaysWithItsOrigin record an empty
  // key instead of rejecting the request.
  core::Result<void> media(http::Context& c) {
    seen.Add(std::string(c.Path()) + "?" + std::string(c.RawQuery()));
    keys.Add(fmt::format("{} key={}", c.Path(), c.Header("X-Goog-Api-Key")));
    std::string place = c.Param("place");
    auto redirect = [&](const std::string& to) {
      c.SetHeader("Location", to);
      return c.Send(307, "text/plain", "");
    };
    // An absolute redirect to another origin, set through `other`.
    if (place == "hop") return redirect(other + "/v1/places/a/photos/p/media");
    // A relative redirect, which stays on this fake's origin.
    if (place == "self-hop") return redirect("/v1/places/a/photos/p/media");
    // A redirect of the media lookup itself toward the tripwire.
    if (place == "bounce") return redirect("http://" + wire + "/v1/x");
    if (c.Header("X-Goog-Api-Key") != kKey) return c.Send(401, "text/plain", "no key");
    // A long upstream error body, so a test can see that none of its bytes are copied into the
    // client's answer.
    if (place == "denied") return c.Send(403, "application/json", "PERMISSION_DENIED " + std::string(600, 'x'));
    if (place == "empty") return c.JSON(200, json::object{{"photoUri", ""}});
    if (place == "garbage") return c.Send(200, "application/json", "<html>");
    if (place == "gone") return c.JSON(200, json::object{{"photoUri", base() + "/img/gone"}});
    if (place == "moved") return c.JSON(200, json::object{{"photoUri", base() + "/img/moved"}});
    if (place == "file") return c.JSON(200, json::object{{"photoUri", "file:///etc/passwd"}});
    if (place == "html" || place == "svg") return c.JSON(200, json::object{{"photoUri", base() + "/img/" + place}});
    // The photo URI names the tripwire by its loopback address.
    if (place == "probe") return c.JSON(200, json::object{{"photoUri", "http://" + wire + "/img"}});
    if (place == "probe-name") {
      // Same target as "probe", but by the name localhost. The substring after the colon in `wire`
      // is the tripwire's port.
      return c.JSON(200, json::object{{"photoUri", "http://localhost:" + wire.substr(wire.find(':') + 1) + "/img"}});
    }
    // Any other place, including well-formed real-looking ids, gets the big image on this fake's
    // host.
    return c.JSON(200, json::object{{"photoUri", base() + "/img/big"}});
  }

  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string big_;
};

struct Fetched {
  long status = 0;
  std::string contentType, cacheControl, body;
};

// libcurl write callback. Returning size * n reports that every byte was taken; any smaller count
// would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// libcurl calls this once per received header line, the status line included. take() matches a
// header name case-insensitively as a prefix and stores the rest of the line without its trailing
// CR/LF. Because the line must be longer than the name, a bare name with nothing after it is
// ignored.
size_t header(char* data, size_t size, size_t n, void* out) {
  auto* f = static_cast<Fetched*>(out);
  std::string line(data, size * n);
  auto take = [&](std::string_view name, std::string& slot) {
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
      slot = line.substr(name.size());
      while (!slot.empty() && (slot.back() == '\r' || slot.back() == '\n')) slot.pop_back();
    }
  };
  take("Content-Type: ", f->contentType);
  take("Cache-Control: ", f->cacheControl);
  return size * n;
}

class PhotoProxyApi : public testsupport::ApiTest {
 protected:
  // A skipped or already failing base setup leaves the fake unstarted and the config untouched.
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fake_ = std::make_unique<FakePlaces>();
    // The places client is pointed at the fake and given the key the fake expects.
    cfg_->GooglePlacesBaseURL = fake_->base();
    cfg_->GooglePlacesKey.Set(std::string(kKey));
    cfg_->FetchAllowPrivate = true;  // the image host is the fake on loopback too
    alice = MakeUser("member");
    stranger = MakeUser("member");
    group = MakeGroup(alice);
  }
  void TearDown() override {
    fake_.reset();
    ApiTest::TearDown();
  }

  // A JSON null stores no "google_photo_name" at all. Any other value, including a number or an
  // odd string, is stored as given, so tests can feed names that do not fit the expected shape.
  std::string placeWithPhoto(json::value photoName) {
    model::Place p;
    p.GroupID = group;
    p.Name = "Trevi";
    if (!photoName.is_null()) p.Metadata["google_photo_name"] = photoName;
    auto r = model::Create(db_, p);
    EXPECT_TRUE(r) << r.error().Text();
    return p.ID;
  }

  // Requests the app on its own port. With a null caller no Authorization header is sent, which is
  // how the signed-link test makes a request with no login.
  Fetched get(const std::string& target, const testsupport::Caller* who) {
    Fetched f;
    CURL* h = curl_easy_init();
    std::string url = fmt::format("http://127.0.0.1:{}{}", Port(), target);
    curl_slist* headers = nullptr;
    if (who) headers = curl_slist_append(headers, ("Authorization: Bearer " + who->token).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    CURLcode rc = curl_easy_perform(h);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    // The status is read even after a failed transfer. It then stays 0, and the EXPECT above has
    // already reported the curl error.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return f;
  }

  // For a body that is not a JSON object with an "error" field, returns its first 80 bytes in
  // angle brackets, so a failing expectation shows what actually came back.
  static std::string errorOf(const Fetched& f) {
    boost::system::error_code ec;
    auto v = json::parse(f.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("error")) return "<" + f.body.substr(0, 80) + ">";
    return std::string(v.at("error").as_string());
  }

  std::unique_ptr<FakePlaces> fake_;
  testsupport::Caller alice, stranger;
  std::string group;
};

// The media lookup and the image download are the only two requests the fake should see.
TEST_P(PhotoProxyApi, StreamsTheImageWithTheKey) {
  std::string id = placeWithPhoto("places/ChIJabc/photos/AUc7xyz");
  auto f = get("/api/places/" + id + "/photo", &alice);
  EXPECT_EQ(f.status, 200) << errorOf(f);
  EXPECT_EQ(f.contentType, "image/jpeg");
  EXPECT_EQ(f.cacheControl, "public, max-age=86400");
  EXPECT_TRUE(f.body == fake_->big()) << "got " << f.body.size() << " bytes";
  auto seen = fake_->seen.All();
  ASSERT_EQ(seen.size(), 2u);
  // The photo name is split into its place and photo segments. The lookup asks for a 400 px wide
  // image and for the URI as JSON instead of a redirect.
  EXPECT_EQ(seen[0], "/v1/places/ChIJabc/photos/AUc7xyz/media?maxWidthPx=400&skipHttpRedirect=true");

  // Redirects of the image host are followed.
  auto moved = get("/api/places/" + placeWithPhoto("places/moved/photos/p") + "/photo", &alice);
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body.size(), fake_->big().size());
}

// With a signed path, a request that has no token still gets the image.
TEST_P(PhotoProxyApi, SignedLinkNeedsNoLogin) {
  std::string id = placeWithPhoto("places/ChIJabc/photos/AUc7xyz");
  std::string path = "/api/places/" + id + "/photo";
  auto f = get(mediasign::AppendSigned(cfg_->MediaURLSecret, path, std::chrono::hours(1)), nullptr);
  EXPECT_EQ(f.status, 200) << errorOf(f);
  EXPECT_EQ(f.body.size(), fake_->big().size());
  // Without it, an outsider gets the missing place.
  auto denied = get(path, &stranger);
  EXPECT_EQ(denied.status, 404);
  EXPECT_EQ(errorOf(denied), "place not found");
}

// Each case is a place segment that the fake answers with one kind of failure. The proxy must turn
// it into a 502 carrying a fixed message of its own.
TEST_P(PhotoProxyApi, UpstreamFailuresBecomeGatewayErrors) {
  struct Case {
    std::string place;
    long status;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           // Fixed messages: no byte of an upstream answer reaches the client.
           {"denied", 502, "failed to fetch place photo"},
           {"empty", 502, "google photo returned empty URI"},
           {"garbage", 502, "failed to decode place photo response"},
           {"gone", 502, "failed to fetch proxied photo"},
           {"file", 502, "failed to fetch proxied photo"},
           // Only images are served from our origin.
           {"html", 502, "proxied photo is not an image"},
           {"svg", 502, "proxied photo is not an image"},
       }) {
    auto f = get("/api/places/" + placeWithPhoto(json::value(fmt::format("places/{}/photos/p", c.place))) + "/photo", &alice);
    EXPECT_EQ(f.status, c.status) << c.place;
    EXPECT_EQ(errorOf(f), c.error) << c.place;
  }
  // Nothing listening: a transport failure.
  cfg_->GooglePlacesBaseURL = fmt::format("http://127.0.0.1:{}", testsupport::FreePort());
  auto down = get("/api/places/" + placeWithPhoto("places/a/photos/p") + "/photo", &alice);
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(errorOf(down), "failed to fetch place photo");
}

// A photo URI or a redirect that points inside the network reaches nothing,
// by address or by a name that resolves there.
TEST_P(PhotoProxyApi, AnswersNeverSteerItInsideTheNetwork) {
  testsupport::Tripwire wire;
  fake_->wire = fmt::format("127.0.0.1:{}", wire.Port());
  // With private targets disallowed, loopback URIs given by the upstream are refused, whether they
  // appear in a photo URI or in a redirect.
  cfg_->FetchAllowPrivate = false;
  struct Case {
    std::string place, error;
  } cases[] = {
      {"probe", "failed to fetch proxied photo"},
      {"probe-name", "failed to fetch proxied photo"},
      {"bounce", "failed to fetch place photo"},
      {"ChIJabc", "failed to fetch proxied photo"},  // the fake's own image host is loopback too
  };
  for (const auto& c : cases) {
    auto f = get("/api/places/" + placeWithPhoto(json::value(fmt::format("places/{}/photos/p", c.place))) + "/photo",
                 &alice);
    EXPECT_EQ(f.status, 502) << c.place;
    EXPECT_EQ(errorOf(f), c.error) << c.place;
  }
  // None of the cases above reached the tripwire, by address or by name.
  EXPECT_EQ(wire.Connections(), 0);

  // The switch lifts the rule (and shows that the listener is reachable).
  cfg_->FetchAllowPrivate = true;
  // The tripwire answers no image, so the request still ends in 502. The connection count shows
  // the request did get there once allowed.
  auto f = get("/api/places/" + placeWithPhoto("places/probe/photos/p") + "/photo", &alice);
  EXPECT_EQ(f.status, 502);
  EXPECT_GE(wire.Connections(), 1);
}

// A second fake plays another origin. The first fake redirects the media lookup to it.
TEST_P(PhotoProxyApi, TheKeyStaysWithItsOrigin) {
  FakePlaces other;
  fake_->other = other.base();
  auto hop = get("/api/places/" + placeWithPhoto("places/hop/photos/p") + "/photo", &alice);
  EXPECT_EQ(hop.status, 502);
  EXPECT_EQ(errorOf(hop), "failed to fetch place photo");
  // The other origin saw the lookup, but with an empty key, so the key was not forwarded across
  // origins.
  EXPECT_EQ(other.keys.All(), (std::vector<std::string>{"/v1/places/a/photos/p/media key="}));

  // A redirect within the origin keeps it.
  auto self = get("/api/places/" + placeWithPhoto("places/self-hop/photos/p") + "/photo", &alice);
  EXPECT_EQ(self.status, 200) << errorOf(self);
  EXPECT_EQ(self.body.size(), fake_->big().size());
}

// Names that do not have the exact places/<id>/photos/<id> shape are rejected as a missing photo.
// This covers dot segments, extra segments, a leading slash, an empty photo, a wrong middle word,
// an empty string, a number and no name at all. None of them may reach the fake.
TEST_P(PhotoProxyApi, OnlyWellFormedPhotoNamesGoOut) {
  for (const json::value& name : std::vector<json::value>{
           "places/../photos/p", "places/a/photos/..", "places/./photos/p", "places/a/photos/p/extra",
           "/places/a/photos/p", "places/a/photos/", "places/a/media/p", "../../v2/secret", "", 7, nullptr}) {
    auto f = get("/api/places/" + placeWithPhoto(name) + "/photo", &alice);
    EXPECT_EQ(f.status, 404) << json::serialize(name);
    EXPECT_EQ(errorOf(f), "place photo not found") << json::serialize(name);
  }
  EXPECT_TRUE(fake_->seen.All().empty());

  // Odd characters stay inside their segment.
  auto odd = get("/api/places/" + placeWithPhoto("places/a?b#c/photos/p q") + "/photo", &alice);
  EXPECT_EQ(odd.status, 200);
  ASSERT_FALSE(fake_->seen.All().empty());
  EXPECT_EQ(fake_->seen.All()[0], "/v1/places/a%3Fb%23c/photos/p%20q/media?maxWidthPx=400&skipHttpRedirect=true");
}

TEST_P(PhotoProxyApi, MissingKey) {
  // An empty key is a server fault, answered with 500 before any request goes out.
  cfg_->GooglePlacesKey.Set("");
  auto f = get("/api/places/" + placeWithPhoto("places/a/photos/p") + "/photo", &alice);
  EXPECT_EQ(f.status, 500);
  EXPECT_EQ(errorOf(f), "place photo key missing");
}

// Runs every test of the suite once for each database engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, PhotoProxyApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace areas::places
