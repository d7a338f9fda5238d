// The hub's calls against a scripted hub on loopback: what each sends, and
// how strictly the answers of a hub that misbehaves are read.
#include "hub/hub.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "support/scripted_service.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// These values are distinct enough that any error text can be searched for them to prove no secret
// leaked.
constexpr std::string_view kToken = "backend-token-3f9a";
constexpr std::string_view kDeviceCode = "device-code-77c1";

// Reads one header of a recorded request by its lower-case name. A header that was not sent reads
// as empty.
std::string header(const json::object& received, std::string_view name) {
  const auto* v = received.at("headers").as_object().if_contains(name);
  return v ? std::string(v->as_string()) : std::string();
}

// Each test gets a fresh scripted service on loopback and scripts the answers it needs.
class HubCalls : public ::testing::Test {
 protected:
  // Every test stops here if the scripted service did not start.
  void SetUp() override { ASSERT_TRUE(service_.Ok()); }
  // Under a path of its own: paths are appended to the base unchanged.
  Endpoint hub(std::chrono::milliseconds timeout = 5s) const {
    return {.baseURL = service_.BaseURL() + "/hub", .timeout = timeout};
  }
  // The fixture records every request it receives, in order.
  testsupport::ScriptedService service_;
};

TEST_F(HubCalls, EachCallSendsWhatTheHubExpects) {
  // The extra members here ("extra", "notes") check that unknown members are ignored, not refused.
  service_.Answer({.method = "POST",
                   .path = "/hub/api/device-auth/start",
                   .body = R"({"device_code":"dc","user_code":"ABCD-1234","verification_uri":"https://hub.test/device",
                               "expires_in":600,"interval":5,"extra":[1]})"});
  service_.Answer({.method = "POST",
                   .path = "/hub/api/device-auth/poll",
                   .body = R"({"status":"bound","owner_email":"owner@example.test","backend_token":"bt"})"});
  service_.Answer({.method = "POST",
                   .path = "/hub/api/tunnel/provision",
                   .body = R"({"subdomain":"fam","tunnel_token":"tt","server_addr":"tunnel.hub.test","server_port":7000,
                               "public_url":"https://fam.hub.test"})"});
  service_.Answer({.method = "POST", .path = "/hub/api/backends/pairing-offer", .body = "{}"});
  service_.Answer({.method = "GET", .path = "/hub/download/version.json", .body = R"({"version":" v0.5.0 ","notes":"x"})"});

  // This name holds characters that JSON encoding must carry through intact, which is checked
  // below against the parsed body.
  auto started = StartDeviceAuth(hub(), "server-1", "Family <3");
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->deviceCode, "dc");
  EXPECT_EQ(started->userCode, "ABCD-1234");
  EXPECT_EQ(started->verificationURI, "https://hub.test/device");
  EXPECT_EQ(started->expiresIn, 600);
  EXPECT_EQ(started->interval, 5);

  auto polled = PollDeviceAuth(hub(), kDeviceCode);
  ASSERT_TRUE(polled) << polled.error().Text();
  EXPECT_EQ(polled->status, "bound");
  EXPECT_EQ(polled->ownerEmail, "owner@example.test");
  EXPECT_EQ(polled->backendToken, "bt");

  auto tunnel = ProvisionTunnel(hub(), kToken);
  ASSERT_TRUE(tunnel) << tunnel.error().Text();
  EXPECT_EQ(tunnel->subdomain, "fam");
  EXPECT_EQ(tunnel->tunnelToken, "tt");
  EXPECT_EQ(tunnel->serverAddr, "tunnel.hub.test");
  EXPECT_EQ(tunnel->serverPort, 7000);
  EXPECT_EQ(tunnel->publicURL, "https://fam.hub.test");
  // transport was absent from the answer, so it reads as empty.
  EXPECT_EQ(tunnel->transport, "");

  ASSERT_TRUE(PublishOwnerOffer(hub(), kToken, R"({"v":2,"name":"Family","code":"c"})"));
  EXPECT_EQ(LatestVersion(hub()).value_or("?"), "v0.5.0");

  // The check expects five requests, one per call, in the order the calls were made.
  auto sent = service_.Received();
  ASSERT_EQ(sent.size(), 5u);
  struct Expected {
    std::string method, path, contentType, authorization;
    json::value body;  // null: no body
  } expected[] = {
      {"POST", "/hub/api/device-auth/start", "application/json", "", json::parse(R"({"server_id":"server-1","name":"Family <3"})")},
      {"POST", "/hub/api/device-auth/poll", "application/json", "", json::parse(R"({"device_code":"device-code-77c1"})")},
      {"POST", "/hub/api/tunnel/provision", "", "Bearer backend-token-3f9a", nullptr},
      {"POST", "/hub/api/backends/pairing-offer", "application/json", "Bearer backend-token-3f9a",
       json::parse(R"({"offer":{"v":2,"name":"Family","code":"c"}})")},
      {"GET", "/hub/download/version.json", "", "", nullptr},
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(sent[i].at("method").as_string(), e.method) << e.path;
    EXPECT_EQ(sent[i].at("path").as_string(), e.path);
    EXPECT_EQ(header(sent[i], "content-type"), e.contentType) << e.path;
    EXPECT_EQ(header(sent[i], "authorization"), e.authorization) << e.path;
    std::string body(sent[i].at("body").as_string());
    // A null expected body means the request must arrive with an empty body.
    if (e.body.is_null()) {
      EXPECT_EQ(body, "") << e.path;
    } else {
      // Parsed values are compared so that key order and spacing in the sent text do not matter.
      EXPECT_EQ(json::parse(body), e.body) << e.path;
    }
  }
}

// A hub that fails, stalls or answers nonsense gives an error with a clear
// text; no answer crashes the reader, and no secret shows in the text.
TEST_F(HubCalls, AnswersOfAMisbehavingHubAreErrors) {
  // The enumerators index the paths array below, so the two orders must agree.
  enum Call { kStart, kPoll, kProvision, kOffer, kVersion };
  // The body is over 70 KiB, past the 64 KiB read cap, so a cut-off answer must fail to parse, not
  // yield the fields at its end.
  std::string past64KiB = R"({"pad":")" + std::string(70 << 10, 'x') + R"(","device_code":"d","verification_uri":"u"})";
  struct Case {
    std::string name;
    Call call;
    int status;
    std::string body;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"start failing", kStart, 500, "{}", "unexpected status 500"},
      {"start not JSON", kStart, 200, "<html>oops</html>", "cannot decode answer: *"},
      {"start not an object", kStart, 200, "[1,2]", "cannot decode answer: not a JSON object"},
      {"start null", kStart, 200, "null", "response missing device_code or verification_uri"},
      {"start without the page", kStart, 200, R"({"device_code":"d"})", "response missing device_code or verification_uri"},
      {"start code of the wrong type", kStart, 200, R"({"device_code":5,"verification_uri":"u"})",
       "cannot decode answer: device_code is not a text"},
      {"start seconds as text", kStart, 200, R"({"device_code":"d","verification_uri":"u","expires_in":"600"})",
       "cannot decode answer: expires_in is not an integer"},
      {"start seconds with a fraction", kStart, 200, R"({"device_code":"d","verification_uri":"u","interval":1.5})",
       "cannot decode answer: interval is not an integer"},
      {"start cut at the read limit", kStart, 200, past64KiB, "cannot decode answer: *"},
      {"start nested too deep", kStart, 200, std::string(100, '[') + std::string(100, ']'), "cannot decode answer: *"},
      {"poll without status", kPoll, 200, R"({"owner_email":"o@x.test"})", "response missing status"},
      {"poll with a token that breaks a header", kPoll, 200,
       R"({"status":"bound","owner_email":"o@x.test","backend_token":"a\r\nX-Evil: 1"})",
       "cannot decode answer: backend_token holds a control character"},
      {"poll failing", kPoll, 404, "", "unexpected status 404"},
      {"provision without tunnel servers", kProvision, 503, "", std::string(kNoTunnelConfigured)},
      {"provision refused", kProvision, 401, "", "unexpected status 401"},
      {"provision port 0", kProvision, 200,
       R"({"subdomain":"s","tunnel_token":"t","server_addr":"a","server_port":0,"public_url":"u"})",
       "provision response missing required fields"},
      {"provision without a public URL", kProvision, 200,
       R"({"subdomain":"s","tunnel_token":"t","server_addr":"a","server_port":7000})",
       "provision response missing required fields"},
      {"provision port past 65535", kProvision, 200,
       R"({"subdomain":"s","tunnel_token":"t","server_addr":"a","server_port":70000,"public_url":"u"})",
       "cannot decode answer: server_port is not a port number"},
      {"offer refused", kOffer, 401, "", "unexpected status 401"},
      {"offer created is no success", kOffer, 201, "", "unexpected status 201"},
      {"version missing", kVersion, 404, "", "unexpected status Not Found"},
      {"version with an unnamed status", kVersion, 599, "", "unexpected status "},
      {"version of the wrong type", kVersion, 200, R"({"version":3})", "cannot decode answer: version is not a text"},
  };
  // Listed in the order of Call.
  const std::string paths[] = {"/hub/api/device-auth/start", "/hub/api/device-auth/poll", "/hub/api/tunnel/provision",
                               "/hub/api/backends/pairing-offer", "/hub/download/version.json"};
  // Keeps only success or error, so every call's result can be compared the same way.
  auto failure = [](const auto& r) -> core::Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto call = [&](Call c) -> core::Result<void> {
    switch (c) {
      case kStart: return failure(StartDeviceAuth(hub(), "server-1", "n"));
      case kPoll: return failure(PollDeviceAuth(hub(), kDeviceCode));
      case kProvision: return failure(ProvisionTunnel(hub(), kToken));
      case kOffer: return PublishOwnerOffer(hub(), kToken, "{}");
      case kVersion: return failure(LatestVersion(hub()));
    }
    // Not reached for any enumerator. It only satisfies the function's return.
    return {};
  };
  // Each case scripts one answer and then makes exactly the matching call.
  for (const auto& c : cases) {
    // Only the version call is a GET.
    service_.Answer({.method = c.call == kVersion ? "GET" : "POST", .path = paths[c.call], .status = c.status, .body = c.body});
    auto r = call(c.call);
    ASSERT_FALSE(r) << c.name;
    std::string text = r.error().Text();
    // A trailing "*" matches by prefix, used where the parser's own wording follows.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.name;
    }
    // Checks that neither secret appears in any error text, whatever the case.
    EXPECT_EQ(text.find(kToken), std::string::npos) << c.name;
    EXPECT_EQ(text.find(kDeviceCode), std::string::npos) << c.name;
  }
}

// The hub waits 20 s against a 200 ms deadline. The 10 s bound shows that the deadline, not the
// delay, ended the call.
TEST_F(HubCalls, ASlowHubMeetsTheDeadlineAndAStop) {
  service_.Answer({.method = "GET", .path = "/hub/download/version.json", .body = R"({"version":"1"})", .delayMs = 20000});
  auto began = std::chrono::steady_clock::now();
  auto late = LatestVersion(hub(200ms));
  ASSERT_FALSE(late);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

  // With a 30 s deadline, only the stop requested after 100 ms can end this call quickly.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Endpoint stopped = hub(30s);
  stopped.stop = stop.get_token();
  began = std::chrono::steady_clock::now();
  auto ended = LatestVersion(stopped);
  ASSERT_FALSE(ended);
  // A stopped call has an error text of its own, distinct from a time-out.
  EXPECT_EQ(ended.error().Text(), "request: request stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

// The CR LF in the token would end the Authorization line and begin another header.
TEST_F(HubCalls, ATokenThatWouldBreakAHeaderIsNeverSent) {
  auto r = ProvisionTunnel(hub(), "abc\r\nX-Evil: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "backend token holds a control character");
  // An empty record proves the refusal came before any connection to the hub.
  EXPECT_TRUE(service_.Received().empty());
}

TEST(Hub, StatusTextIsTheStandardReasonPhrase) {
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(100), "Continue");
  EXPECT_EQ(StatusText(511), "Network Authentication Required");
  // Codes without a phrase, a gap in the table and a negative number, give empty text.
  EXPECT_EQ(StatusText(299), "");
  EXPECT_EQ(StatusText(-1), "");
}

}  // namespace
}  // namespace hub
