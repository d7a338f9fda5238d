// The outbound rule: the address table, URLs judged by their text, the
// check on the socket as it opens, and redirects followed against real
// servers on 127.0.0.1 (allowed here only where a case says so).
#include "fetch/outbound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "support/silent_peer.h"
#include "support/tripwire.h"

namespace fetch {
namespace {

using namespace std::chrono_literals;

TEST(Outbound, AddressRanges) {
  struct Case {
    const char* host;
    std::string_view range;
  } cases[] = {
      {"8.8.8.8", ""},
      {"1.1.1.1", ""},
      {"127.0.0.1", "loopback"},
      {"127.255.255.254", "loopback"},
      {"127.1", "loopback"},
      {"2130706433", "loopback"},
      {"0x7f.1", "loopback"},
      {"017700000001", "loopback"},
      {"0.0.0.0", "unspecified"},
      {"10.20.30.40", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", ""},
      {"192.168.1.20", "private"},
      {"100.64.0.1", "private"},
      {"100.100.100.200", "private"},
      {"100.128.0.1", ""},
      {"169.254.169.254", "link-local"},
      {"168.63.129.16", "metadata"},
      {"192.0.0.192", "reserved"},
      {"198.18.0.1", "reserved"},
      {"224.0.0.251", "multicast"},
      {"255.255.255.255", "broadcast"},
      {"240.0.0.1", "reserved"},
      {"::1", "loopback"},
      {"[::1]", "loopback"},
      {"::", "unspecified"},
      {"::ffff:127.0.0.1", "loopback"},
      {"[::ffff:7f00:1]", "loopback"},
      {"::ffff:169.254.169.254", "link-local"},
      {"::ffff:10.0.0.1", "private"},
      {"::ffff:8.8.8.8", ""},
      {"::127.0.0.1", "reserved"},
      {"64:ff9b::127.0.0.1", "loopback"},
      {"64:ff9b::a9fe:a9fe", "link-local"},
      {"64:ff9b::8.8.8.8", ""},
      {"2002:7f00:1::", "loopback"},
      {"2002:c0a8:0101::1", "private"},
      {"2002:0808:0808::1", ""},
      {"fe80::1", "link-local"},
      {"[fe80::1%25eth0]", "link-local"},
      {"fd00:ec2::254", "private"},
      {"fc00::1", "private"},
      {"ff02::1", "multicast"},
      {"2001:db8::1", "reserved"},
      {"2001::1", "reserved"},
      {"2001:4860:4860::8888", ""},
      {"2606:4700:4700::1111", ""},
      {"localhost", "loopback"},
      {"LocalHost.", "loopback"},
      {"photos.localhost", "loopback"},
      {"localhost.example.com", ""},
      {"lh3.googleusercontent.com", ""},
  };
  // Streaming the host names the failing row, since the two range strings alone would not say
  // which input produced them.
  for (const auto& c : cases) EXPECT_EQ(HostRange(c.host), c.range) << c.host;

  // The socket form gives the same answers.
  sockaddr_in v4{};
  // The zero-initialised struct leaves port and padding at zero, so only the family and address
  // differ from the text cases.
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "169.254.169.254", &v4.sin_addr);
  EXPECT_EQ(AddressRange(reinterpret_cast<sockaddr*>(&v4)), "link-local");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  // A v4-mapped IPv6 socket address must get the verdict of the IPv4 address inside it, as its
  // text row does.
  EXPECT_EQ(AddressRange(reinterpret_cast<sockaddr*>(&v6)), "loopback");
  // Reusing v6 with a public address checks that the empty verdict also holds for the socket form.
  inet_pton(AF_INET6, "2a00:1450:4001::200e", &v6.sin6_addr);
  EXPECT_EQ(AddressRange(reinterpret_cast<sockaddr*>(&v6)), "");
}

// The scheme list is quoted verbatim in the error ("not an http,https URL"), and address refusals
// read "host is a <range> address" with HostRange's names. The last two rows repeat earlier
// refused URLs with allowPrivate set, so the same text then passes.
TEST(Outbound, URLsByTheirText) {
  struct Case {
    const char* url;
    bool allowPrivate;
    std::string_view schemes;
    std::string error;  // empty: allowed
  } cases[] = {
      {"https://push.example/send/1", false, "https", ""},
      {"http://push.example/", false, "https", "not an https URL"},
      {"file:///etc/passwd", false, "http,https", "not an http,https URL"},
      {"gopher://push.example/", false, "http,https", "not an http,https URL"},
      {"/relative", false, "http,https", "not an absolute URL"},
      {"https://127.0.0.1:8443/x", false, "https", "host is a loopback address"},
      {"https://[::1]/x", false, "https", "host is a loopback address"},
      {"https://localhost/x", false, "https", "host is a loopback address"},
      {"https://2130706433/x", false, "https", "host is a loopback address"},
      {"http://169.254.169.254/latest/meta-data/", false, "http,https", "host is a link-local address"},
      {"https://[::ffff:10.0.0.1]/", false, "https", "host is a private address"},
      {"https://127.0.0.1:8443/x", true, "https", ""},
      {"https://localhost/x", true, "https", ""},
  };
  for (const auto& c : cases) {
    auto r = CheckURL(c.url, {.allowPrivate = c.allowPrivate}, c.schemes);
    // An allowed URL is compared as the empty string, so one expectation covers both outcomes.
    EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.url;
    // Callers tell a refused address from a refused scheme by the kind.
    if (!r) {
      // The kind is inferred from the row's text: every address refusal starts "host is". Every
      // other refusal, the relative URL included, must carry kSchemeRefused and not kRefused.
      bool address = c.error.starts_with("host is");
      EXPECT_EQ(r.error().Is(kRefused), address) << c.url;
      EXPECT_EQ(r.error().Is(kSchemeRefused), !address) << c.url;
    }
  }
}

// The socket check alone, on a bare handle: a name pinned to loopback is
// refused when its socket opens, with nothing sent.
TEST(Outbound, TheGuardRefusesAtConnect) {
  // The tripwire's connection count shows whether a socket was ever opened toward it.
  testsupport::Tripwire wire;
  for (bool allowPrivate : {false, true}) {
    for (std::string host : {"127.0.0.1", "photos.example"}) {
      CURL* easy = curl_easy_init();
      Guard guard({.allowPrivate = allowPrivate});
      guard.Apply(easy, "http,https");
      std::string url = fmt::format("http://{}:{}/", host, wire.Port());
      // CURLOPT_RESOLVE takes "host:port:address" and pins the name without any lookup, so the
      // guard sees loopback only when the socket opens.
      curl_slist* pin = curl_slist_append(nullptr, fmt::format("photos.example:{}:127.0.0.1", wire.Port()).c_str());
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_RESOLVE, pin);
      // The timeout bounds the runs where allowPrivate lets the connect through to the tripwire.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
      CURLcode rc = curl_easy_perform(easy);
      // Even an allowed connect must not end in CURLE_OK here.
      EXPECT_NE(rc, CURLE_OK) << host;
      if (!allowPrivate) {
        EXPECT_EQ(guard.Failure(rc).Text(), "connection to 127.0.0.1 refused: loopback address") << host;
        EXPECT_TRUE(guard.Failure(rc).Is(kRefused)) << host;
        // The refused runs come first in the outer loop, so the count is still zero whenever it is
        // read here.
        EXPECT_EQ(wire.Connections(), 0) << host;
      }
      curl_slist_free_all(pin);
      curl_easy_cleanup(easy);
    }
  }
  // Only the two allowPrivate runs connect, one per host, which gives exactly 2.
  EXPECT_EQ(wire.Connections(), 2) << "without the rule both reach the listener";
}

// An origin that answers redirects named in the query and records the
// headers it was sent.
class Origin {
 public:
  Origin() {
    // Location is copied from the decoded "to" query, and status defaults to 302. A URL
    // percent-encoded inside "to" therefore comes back as a plain Location.
    router_.Get("/go", {[](http::Context& c) {
      c.SetHeader("Location", c.Query("to"));
      return c.Send(c.HasQuery("status") ? std::stoi(c.Query("status")) : 302, "text/plain", "moved");
    }});
    router_.Post("/go", {[](http::Context& c) {
      c.SetHeader("Location", c.Query("to"));
      return c.Send(std::stoi(c.Query("status")), "text/plain", "moved");
    }});
    // The reply echoes the request body behind "POST ", so a test can tell whether the method and
    // body survived a redirect.
    router_.Post("/echo", {[](http::Context& c) { return c.Send(200, "text/plain", "POST " + std::string(c.Body())); }});
    router_.Get("/echo", {[this](http::Context& c) {
      std::lock_guard lock(mu_);
      // Only GET /echo records anything, so hops through /go never show up in Seen. An absent
      // header is recorded as empty, as in "key=".
      seen_.push_back(fmt::format("{} key={} agent={}", c.Path(), c.Header("X-Key"), c.Header("X-Agent")));
      // A fixed 1000-byte body lets the limit tests compare against 1000 and 999.
      return c.Send(200, "text/plain", std::string(1000, 'x'));
    }});
    server_ = std::make_unique<http::Server>(router_);
    // Port "0" lets the system choose a free port, which Base reads back through Port().
    EXPECT_TRUE(server_->Listen("127.0.0.1", "0"));
    thread_ = std::thread([this] { (void)server_->Run(); });
  }
  ~Origin() {
    // Shutdown comes before join so that the thread running Run has something to end it.
    server_->Shutdown(1s);
    thread_.join();
  }
  std::string Base() const { return fmt::format("http://127.0.0.1:{}", server_->Port()); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    // exchange empties the record while returning it, so each case sees only the requests it
    // caused itself.
    return std::exchange(seen_, {});
  }

 private:
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  // mu_ guards seen_ between the server thread, which appends, and the test thread, which reads.
  std::mutex mu_;
  std::vector<std::string> seen_;
};

std::string percent(std::string_view s) {
  std::string out;
  // Every byte that is not alphanumeric, '%' included, becomes %XX, so a nested URL travels as one
  // query value. For example, "/go?to=%2Fecho" becomes "%2Fgo%3Fto%3D%252Fecho".
  for (char ch : s) out += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch) : fmt::format("%{:02X}", ch);
  return out;
}

TEST(Outbound, RedirectsAreFollowedUnderTheRule) {
  Origin a, b;
  testsupport::Tripwire wire;
  // Any connection to this URL would show on the tripwire, which the check after the loop requires
  // to stay at zero.
  std::string wired = fmt::format("http://127.0.0.1:{}/x", wire.Port());
  auto via = [&](const std::string& to, int status = 302) {
    return fmt::format("{}/go?status={}&to={}", a.Base(), status, percent(to));
  };
  // A chain of n redirects within a, ending at /echo.
  auto chain = [&](int n) {
    std::string url = "/echo";
    // Each wrap encodes the inner path again, and each /go hop decodes one layer. chain(2) is
    // /go?to=%2Fgo%3Fto%3D%252Fecho: two redirects, then /echo.
    for (int i = 0; i < n; ++i) url = "/go?to=" + percent(url);
    return a.Base() + url;
  };
  struct Case {
    std::string name, url;
    bool allowPrivate;
    std::string error;  // empty: a 200 from /echo
    std::vector<std::string> seenA, seenB;
  } cases[] = {
      {"same origin keeps the key", via("/echo", 307), true, "", {"/echo key=k agent=w"}, {}},
      {"another origin does not get it", via(b.Base() + "/echo", 301), true, "", {}, {"/echo key= agent=w"}},
      {"nor does the first once left",
       via(b.Base() + "/go?to=" + percent(a.Base() + "/echo"), 303), true, "", {"/echo key= agent=w"}, {}},
      {"five hops", chain(5), true, "", {"/echo key=k agent=w"}, {}},
      {"six hops", chain(6), true, "more than 5 redirects", {}, {}},
      {"not the web", via("file:///etc/passwd"), true, "redirect: not an http,https URL", {}, {}},
      {"loopback by address", via(wired), false, "redirect: host is a loopback address", {}, {}},
      {"loopback by name", via(fmt::format("http://localhost:{}/x", wire.Port())), false,
       "redirect: host is a loopback address", {}, {}},
      {"the configured first hop is not data", a.Base() + "/echo", false, "", {"/echo key=k agent=w"}, {}},
  };
  for (const auto& c : cases) {
    Request get{.url = c.url,
            .headers = {"X-Agent: w"},
            .credentials = {"X-Key: k"},
            .deadline = std::chrono::steady_clock::now() + 10s,
            .configured = true};
    // Open's result holds the answer behind a pointer, hence (*answer)->.
    auto answer = Open(get, {.allowPrivate = c.allowPrivate});
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().Text();
      EXPECT_EQ((*answer)->Status(), 200) << c.name;
      // value_or("?") turns a failed read into length 1, so the failure cannot pass as a full
      // body.
      EXPECT_EQ((*answer)->ReadUpTo(2000).value_or("?").size(), 1000u) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().Text(), c.error) << c.name;
      // Only the loopback refusals carry kRefused. The redirect-limit error carries neither kind.
      EXPECT_EQ(answer.error().Is(kRefused), c.error.ends_with("loopback address")) << c.name;
      EXPECT_EQ(answer.error().Is(kSchemeRefused), c.error.ends_with("URL")) << c.name;
    }
    // Refused redirects leave both lists empty, since the /go hop itself is never recorded.
    EXPECT_EQ(a.Seen(), c.seenA) << c.name;
    EXPECT_EQ(b.Seen(), c.seenB) << c.name;
  }
  // None of the refused redirects opened a socket toward the tripwire.
  EXPECT_EQ(wire.Connections(), 0);

  // Not configured, the first URL is data like any other.
  auto data = Open({.url = a.Base() + "/echo", .deadline = std::chrono::steady_clock::now() + 10s}, {});
  ASSERT_FALSE(data);
  // The "request:" prefix marks the first URL, as "redirect:" marks a followed one.
  EXPECT_EQ(data.error().Text(), "request: host is a loopback address");
  EXPECT_TRUE(data.error().Is(kRefused));
}

// A host that cannot be reached, or one too slow, is a transport failure,
// never a refusal: only the rule's own verdicts carry its kinds.
TEST(Outbound, TransportFailuresAreNoRefusals) {
  Origin a;
  int closedPort = 0;
  {
    testsupport::Tripwire wire;  // a port that was open and is no longer
    closedPort = wire.Port();
  }
  struct Case {
    std::string name, url;
    std::chrono::milliseconds within;
  } cases[] = {
      {"nobody listens", fmt::format("http://127.0.0.1:{}/", closedPort), 10000ms},
      {"the deadline", a.Base() + "/go?status=302&to=%2Fgo%3Fto%3D%252Fecho", 0ms},
  };
  for (const auto& c : cases) {
    // allowPrivate lets loopback through, so any failure can only come from transport.
    auto answer = Open({.url = c.url, .deadline = std::chrono::steady_clock::now() + c.within}, {.allowPrivate = true});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_FALSE(answer.error().Is(kRefused)) << c.name << ": " << answer.error().Text();
    EXPECT_FALSE(answer.error().Is(kSchemeRefused)) << c.name;
  }
}

// A background task asked to stop at shutdown must not wait out a hung
// service's deadline.
TEST(Outbound, AStopRequestEndsAHungExchange) {
  testsupport::SilentPeer hung;
  std::stop_source stop;
  auto began = std::chrono::steady_clock::now();
  // The stop comes 100 ms into the exchange. The jthread is joined when it goes out of scope.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto answer = Fetch({.url = fmt::format("http://127.0.0.1:{}/", hung.Port()),
                       .deadline = began + 60s,
                       .configured = true,
                       .stop = stop.get_token()},
                      {}, 100);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "request: request stopped");
  // 30 s is far below the 60 s deadline, so passing shows the stop ended the exchange, not the
  // deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  // The token is already stopped, so this second Fetch must fail as well.
  EXPECT_FALSE(Fetch({.url = "http://127.0.0.1:1/", .deadline = began + 60s, .stop = stop.get_token()}, {}, 100))
      << "nothing goes out once stopped";
}

TEST(Outbound, BodiesHaveALimit) {
  Origin a;
  auto open = [&](size_t max) {
    return Open({.url = a.Base() + "/echo", .deadline = std::chrono::steady_clock::now() + 10s, .maxBytes = max},
                {.allowPrivate = true});
  };
  auto fits = open(1000);
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ((*fits)->ReadUpTo(5000).value_or("?").size(), 1000u);
  auto over = open(999);
  // Either outcome counts: Open refusing, or the read of the 1000-byte body failing against a
  // 999-byte limit.
  EXPECT_FALSE(over && (*over)->ReadUpTo(5000)) << "a body over the limit is an error";
}

TEST(Outbound, HeaderLinesCannotCarryAnotherHeader) {
  testsupport::Tripwire wire;
  std::string url = fmt::format("http://127.0.0.1:{}/x", wire.Port());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (auto [headers, credentials] :
       {std::pair<std::vector<std::string>, std::vector<std::string>>{{"X-A: 1\r\nX-B: 2"}, {}},
        {{}, {"X-Goog-Api-Key: k\nHost: elsewhere"}},
        {{}, {std::string("Authorization: Bearer t\0x", 24)}}}) {
    auto r = Fetch({.url = url, .headers = headers, .credentials = credentials, .deadline = deadline, .configured = true},
                   {.allowPrivate = true}, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "a header line holds a control character");
  }
  // The rule and configured flag would let these requests through, so zero connections shows the
  // header check alone stopped them, before any socket.
  EXPECT_EQ(wire.Connections(), 0);
}

TEST(Outbound, PostsAndSmallAnswers) {
  Origin a;
  auto post = [&](const std::string& path) {
    return Fetch({.url = a.Base() + path,
                  .method = "POST",
                  .body = "{}",
                  .deadline = std::chrono::steady_clock::now() + 10s,
                  .configured = true},
                 {.allowPrivate = true}, 20);
  };
  struct Case {
    std::string name, path, body, url;
  } cases[] = {
      {"a post", "/echo", "POST {}", "/echo"},
      {"307 keeps the method", "/go?status=307&to=%2Fecho", "POST {}", "/echo"},
      {"303 becomes a GET, cut at the limit", "/go?status=303&to=%2Fecho%3Fz", std::string(20, 'x'), "/echo?z"},
  };
  for (const auto& c : cases) {
    auto reply = post(c.path);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << c.name;
    EXPECT_EQ(reply->body, c.body) << c.name;
    EXPECT_EQ(reply->url, a.Base() + c.url) << c.name;
  }
}

}  // namespace
}  // namespace fetch
