// The scripted outside service's answer sequences.
#include "support/scripted_service.h"

#include <gtest/gtest.h>

#include "support/http_client.h"

namespace {

// Expects the counted scripts to answer in the order they were added, each for as many requests as
// its count, and the uncounted script, though added first, to answer only once every count is
// spent.
TEST(ScriptedService, CountedScriptsAnswerInOrderThenGiveWay) {
  testsupport::ScriptedService s;
  ASSERT_TRUE(s.Ok());
  s.Answer({.path = "/x", .body = "standing"});
  s.Answer({.path = "/x", .body = "first", .times = 1});
  s.Answer({.path = "/x", .body = "second", .times = 2});
  for (std::string expected : {"first", "second", "second", "standing"}) {
    auto body = testsupport::Request(static_cast<uint16_t>(s.Port()), "GET", "/x").body;  // chunked: framing around it
    // The reply is chunked, so the expected text is looked for between the line breaks of its
    // chunk framing, not compared whole.
    EXPECT_NE(body.find("\r\n" + expected + "\r\n"), std::string::npos) << expected << " in " << body;
  }
}

}  // namespace
