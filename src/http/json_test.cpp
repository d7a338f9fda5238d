/*
 * Checks JSON output escaping and key order, plus the cookie helpers' formatting and lookup.
 */
#include "http/json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http/cookie.h"

namespace http {
namespace {

TEST(JSON, EscapesLikeTheStandardEncoderAndKeepsKeyOrder) {
  boost::json::object o;
  o["z"] = "<b>&amp;</b>";
  o["a"] = "line\nbreak\t\"q\" \\ \x01";
  o["u"] = "caf\xC3\xA9 \xE2\x80\xA8 \xff";
  o["n"] = 12;
  o["d"] = 1.5;
  o["big"] = 1e21;
  o["t"] = true;
  o["nil"] = nullptr;
  o["arr"] = boost::json::array{1, "x"};
  EXPECT_EQ(WriteJSON(o),
            R"({"z":"\u003cb\u003e\u0026amp;\u003c/b\u003e","a":"line\nbreak\t\"q\" \\ \u0001",)"
            "\"u\":\"caf\xC3\xA9 \\u2028 \\ufffd\","
            R"("n":12,"d":1.5,"big":1e+21,"t":true,"nil":null,"arr":[1,"x"]})");
}

TEST(Cookie, FormatsAndFinds) {
  Cookie c{.name = "session", .value = "", .path = "/", .maxAge = -1, .secure = true, .httpOnly = true, .sameSite = "Lax"};
  EXPECT_EQ(FormatSetCookie(c), "session=; path=/; max-age=0; HttpOnly; secure; SameSite=Lax");
  EXPECT_EQ(FindCookie("a=1;b=2", "b").value_or("-"), "2");
  EXPECT_EQ(FindCookie("ab=1", "b").value_or("-"), "-");
  // Empty pairs, "=" with no name and a bare "b" without '=' are all skipped, so nothing is found.
  EXPECT_EQ(FindCookie("garbage;;=;b", "b").value_or("-"), "-");
}

}  // namespace
}  // namespace http
