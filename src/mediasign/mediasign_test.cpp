/*
 * Tests token text and the default lifetime, then a table of Verify inputs against a fixed clock,
 * then AppendSigned signing only the path. On both database engines, after migrations, it tests
 * that GetOrCreateSecret makes a 64-digit lower-case hex secret once and returns what is stored.
 * It also tests that a new secret is made when the stored value is empty.
 */
#include "mediasign/mediasign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "config/settings_store.h"
#include "database/testing.h"
#include "migrate/files/files.h"
#include "migrate/runner.h"

namespace mediasign {
namespace {

using std::chrono::seconds;

// A fixed secret and a fixed clock at unix second 1700000000 make every expected expiry string
// exact.
const std::string kSecret(64, 'a');
const Clock::time_point kNow = Clock::time_point(seconds(1'700'000'000));

TEST(MediaSign, TokenFormatAndDefaultLifetime) {
  std::string tok = Sign(kSecret, "/api/photos/p1/file", seconds(60), kNow);
  size_t dot = tok.find('.');
  ASSERT_NE(dot, std::string::npos);
  // 1700000000 plus the 60-second lifetime.
  EXPECT_EQ(tok.substr(0, dot), "1700000060");
  // 64 hex digits are the 32 bytes of a SHA-256 digest.
  EXPECT_EQ(tok.size() - dot - 1, 64u);
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef", dot + 1), std::string::npos);
  for (auto lifetime : {seconds(0), seconds(-5)}) {
    // Both a zero and a negative lifetime fall back to 24 hours: 1700000000 + 86400.
    EXPECT_TRUE(Sign(kSecret, "/p", lifetime, kNow).starts_with("1700086400.")) << lifetime.count();
  }
}

TEST(MediaSign, VerifyMatrix) {
  const std::string path = "/api/photos/p1/file";
  const std::string tok = Sign(kSecret, path, seconds(10), kNow);  // expires at kNow + 10 s
  const Clock::time_point expiry = kNow + seconds(10);
  std::string upper = tok;
  // Only the hex letters of the signature change case, and Verify is expected to refuse the
  // result, so the comparison is case-sensitive.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  // The bare signature is reused below to build tokens with a changed or malformed expiry part.
  std::string sig = tok.substr(tok.find('.') + 1);

  struct Case {
    const char* name;
    std::string secret, path, token;
    Clock::time_point now;
    bool ok;
  } cases[] = {
      {"own path", kSecret, path, tok, kNow, true},
      {"last moment of the expiry second", kSecret, path, tok, expiry + std::chrono::milliseconds(999), true},
      {"one second later", kSecret, path, tok, expiry + seconds(1), false},
      {"other photo", kSecret, "/api/photos/p2/file", tok, kNow, false},
      {"path with query is not the signed path", kSecret, path + "?size=thumb", tok, kNow, false},
      {"other secret", std::string(64, 'b'), path, tok, kNow, false},
      {"empty secret", "", path, tok, kNow, false},
      {"empty token", kSecret, path, "", kNow, false},
      {"upper-case signature", kSecret, path, upper, kNow, false},
      {"no dot", kSecret, path, "1700000010" + sig, kNow, false},
      {"expiry not a number", kSecret, path, "17000000x0." + sig, kNow, false},
      {"expiry empty", kSecret, path, "." + sig, kNow, false},
      {"expiry overflows", kSecret, path, "99999999999999999999." + sig, kNow, false},
      {"expiry moved later", kSecret, path, "1700000011." + sig, kNow, false},
      {"signature cut", kSecret, path, tok.substr(0, tok.size() - 1), kNow, false},
      {"signature extended", kSecret, path, tok + "0", kNow, false},
  };
  // Each case's name is printed on failure so the failing row can be told apart.
  for (const auto& tc : cases) {
    EXPECT_EQ(Verify(tc.secret, tc.path, tc.token, tc.now), tc.ok) << tc.name;
  }
  // The expiry is read as a signed decimal number, so "+" names the same second.
  EXPECT_TRUE(Verify(kSecret, path, "+" + tok, kNow));
  // A sign after '+' is refused, so "+-" fails even though the signature is otherwise right.
  EXPECT_FALSE(Verify(kSecret, path, "+-" + tok, kNow));
}

TEST(MediaSign, AppendSignedSignsOnlyThePath) {
  std::string plain = AppendSigned(kSecret, "/api/photos/x/file", seconds(60), kNow);
  ASSERT_TRUE(plain.starts_with("/api/photos/x/file?st="));
  EXPECT_TRUE(Verify(kSecret, "/api/photos/x/file", plain.substr(plain.find("st=") + 3), kNow));

  // An existing query makes the token go after '&', and the token still signs only the part before
  // '?'.
  std::string sized = AppendSigned(kSecret, "/api/photos/x/file?size=thumb", seconds(60), kNow);
  ASSERT_TRUE(sized.starts_with("/api/photos/x/file?size=thumb&st="));
  std::string st = sized.substr(sized.find("st=") + 3);
  EXPECT_TRUE(Verify(kSecret, "/api/photos/x/file", st, kNow));  // any size with the same token

  // With an empty secret the url comes back with no "st" parameter.
  EXPECT_EQ(AppendSigned("", "/api/photos/x/file?size=thumb", seconds(60), kNow), "/api/photos/x/file?size=thumb");
}

class SecretTest : public database::testdb::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skipped engine has no database, so migrations and the test body do not run.
    if (IsSkipped()) return;
    ASSERT_TRUE(migrate::Run(db_, migrate::files::versionsFromFiles()));
  }
};

TEST_P(SecretTest, MadeOnceThenKept) {
  std::string made = GetOrCreateSecret(db_);
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The secret is stored under the "media_url_secret" setting.
  EXPECT_EQ(config::ResolveSetting(&db_, "media_url_secret", ""), made);
  EXPECT_EQ(GetOrCreateSecret(db_), made);

  // A stored value comes back as is, without any check of its format.
  ASSERT_TRUE(config::SaveSetting(db_, "media_url_secret", "stored-elsewhere"));
  EXPECT_EQ(GetOrCreateSecret(db_), "stored-elsewhere");
  ASSERT_TRUE(config::SaveSetting(db_, "media_url_secret", ""));  // empty counts as none
  // An empty stored value makes a new random secret, which is expected to differ from the first.
  std::string fresh = GetOrCreateSecret(db_);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, made);
}

// Every SecretTest case runs once per engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, SecretTest, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace
}  // namespace mediasign
