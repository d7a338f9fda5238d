/*
 * Tests configuration loading against a controlled environment. Load reads environment variables,
 * lets a .env in the working folder fill unset ones, applies defaults, parses flags, the cache
 * size and the proxy list, and picks the data folder from DATA_DIR, the pointer file or the
 * platform default. The .env parser is tested on single lines, whole contents and ordered
 * candidate folders, and the pointer file on writing, clearing and errors. ConfigTest saves and
 * clears every variable in kVars, moves HOME and the working folder into a fresh temporary folder,
 * and restores all of it in TearDown. A last test checks that the guarded workspace name never
 * yields a mixed value while another thread writes it.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "config/dotenv.h"

namespace {

namespace fs = std::filesystem;

// Every name the tests set, saved and cleared per test; the WK_ names serve the .env tests, and
// "export WK_I" is listed because the parser keeps that whole text as the key.
const char* const kVars[] = {
    "PORT", "DATABASE_URL", "BIND_ADDR", "DATA_DIR", "PUBLIC_APP_URL", "WORKSPACE_NAME", "HUB_URL", "PUSH_CA_FILE",
    "WANDERKIN_SKIP_IDENTITY_BIND", "WANDERKIN_DISABLE_TUNNEL", "WANDERKIN_FETCH_ALLOW_PRIVATE", "JWT_SECRET",
    "ADMIN_EMAIL", "ADMIN_PASSWORD",
    "COOKIE_SECURE", "S3_ENDPOINT", "S3_ACCESS_KEY", "S3_SECRET_KEY", "S3_BUCKET", "R2_ACCOUNT_ID", "R2_PUBLIC_URL",
    "TRUSTED_PROXIES", "TUNNEL_CA_FILE", "GOOGLE_PLACES_BASE_URL", "GOOGLE_ROUTES_BASE_URL", "NOMINATIM_BASE_URL", "GOOGLE_MAPS_BASE_URL",
    "LOCALAPPDATA", "HOME", "WK_A", "WK_B", "WK_C", "WK_D", "WK_E", "WK_F", "WK_G", "WK_H", "export WK_I",
};

// Keeps unset (nullopt) apart from set-but-empty (""), which several expectations depend on.
std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Creates missing parent folders first, so a test can write into folders that do not exist yet.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each test starts with the variables above unset, HOME in a fresh temporary
// folder (so the pointer file is ours) and that folder as working folder.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the old value before unsetting, so TearDown can put back exactly what was there,
    // including "was unset".
    for (const char* v : kVars) saved_[v] = getEnv(v), unsetenv(v);
    char tmpl[] = "/tmp/wk-config-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder with a unique name.
    dir_ = mkdtemp(tmpl);
    setenv("HOME", dir_.c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the temporary folder before deleting it, since it is still the working folder.
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
    // A saved nullopt means the variable was unset before the test, so it is unset again rather
    // than set to "".
    for (auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

  fs::path dir_;

 private:
  fs::path oldCwd_;
  // Old values by name, filled in SetUp; nullopt marks a variable that was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ConfigTest, DefaultsWithEmptyEnvironment) {
  setenv("PORT", "", 1);  // empty counts as unset
  setenv("S3_BUCKET", "", 1);
  config::Config c = config::Load();
  EXPECT_EQ(c.Port, "9088");
  EXPECT_EQ(c.DatabaseURL, "");
  EXPECT_EQ(c.BindAddr, "");
  EXPECT_EQ(c.DataDir, "./data");
  EXPECT_EQ(c.HubURL, config::kDefaultHubURL);
  EXPECT_EQ(c.GooglePlacesBaseURL, config::kDefaultGooglePlacesBaseURL);
  EXPECT_FALSE(c.SkipIdentityBind);
  EXPECT_FALSE(c.DisableTunnel);
  EXPECT_FALSE(c.FetchAllowPrivate);
  EXPECT_TRUE(c.CookieSecure);
  EXPECT_EQ(c.S3Bucket, "wanderkin-media");
  EXPECT_EQ(c.WorkspaceName.Get(), "");
  EXPECT_EQ(c.ListenAddr(), "0.0.0.0:9088");
  EXPECT_TRUE(c.ShouldListenHTTP());
}

TEST_F(ConfigTest, EveryVariableReachesItsField) {
  // Member pointers let one loop set each variable to "v-" plus its name and then check that the
  // same text lands in the matching field, e.g. PORT gives Port == "v-PORT".
  const std::pair<const char*, std::string config::Config::*> vars[] = {
      {"PORT", &config::Config::Port},
      {"DATABASE_URL", &config::Config::DatabaseURL},
      {"BIND_ADDR", &config::Config::BindAddr},
      {"DATA_DIR", &config::Config::DataDir},
      {"PUBLIC_APP_URL", &config::Config::PublicAppURL},
      {"HUB_URL", &config::Config::HubURL},
      {"GOOGLE_PLACES_BASE_URL", &config::Config::GooglePlacesBaseURL},
      {"GOOGLE_ROUTES_BASE_URL", &config::Config::GoogleRoutesBaseURL},
      {"TUNNEL_CA_FILE", &config::Config::TunnelCAFile},
      {"NOMINATIM_BASE_URL", &config::Config::NominatimBaseURL},
      {"GOOGLE_MAPS_BASE_URL", &config::Config::GoogleMapsBaseURL},
      {"JWT_SECRET", &config::Config::JWTSecret},
      {"ADMIN_EMAIL", &config::Config::AdminEmail},
      {"ADMIN_PASSWORD", &config::Config::AdminPassword},
      {"S3_ENDPOINT", &config::Config::S3Endpoint},
      {"S3_ACCESS_KEY", &config::Config::S3AccessKey},
      {"S3_SECRET_KEY", &config::Config::S3SecretKey},
      {"S3_BUCKET", &config::Config::S3Bucket},
      {"R2_ACCOUNT_ID", &config::Config::R2AccountID},
      {"PUSH_CA_FILE", &config::Config::PushCAFile},
      {"R2_PUBLIC_URL", &config::Config::R2PublicURL},
  };
  for (const auto& [name, field] : vars) setenv(name, (std::string("v-") + name).c_str(), 1);
  setenv("WORKSPACE_NAME", "Family", 1);
  config::Config c = config::Load();
  for (const auto& [name, field] : vars) EXPECT_EQ(c.*field, std::string("v-") + name);
  EXPECT_EQ(c.WorkspaceName.Get(), "Family");
  EXPECT_EQ(c.GooglePlacesKey.Get(), "") << "never read from the environment";
  EXPECT_EQ(c.MediaURLSecret, "");
  // ListenAddr joins the two raw values with a colon and does no checking of them.
  EXPECT_EQ(c.ListenAddr(), "v-BIND_ADDR:v-PORT");
}

// COOKIE_SECURE turns off only on exactly "false" (case, spaces and "0" all keep it on); the three
// WANDERKIN_ flags turn on only on exactly "1".
TEST_F(ConfigTest, FlagsNeedTheirExactValue) {
  struct Case {
    const char* var;
    const char* value;
    bool want;
  } cases[] = {
      {"COOKIE_SECURE", "false", false}, {"COOKIE_SECURE", "False", true}, {"COOKIE_SECURE", "0", true},
      {"COOKIE_SECURE", "", true},       {"COOKIE_SECURE", " false", true},
      {"WANDERKIN_DISABLE_TUNNEL", "1", true}, {"WANDERKIN_DISABLE_TUNNEL", "true", false},
      {"WANDERKIN_DISABLE_TUNNEL", "01", false}, {"WANDERKIN_SKIP_IDENTITY_BIND", "1", true},
      {"WANDERKIN_SKIP_IDENTITY_BIND", "yes", false}, {"WANDERKIN_FETCH_ALLOW_PRIVATE", "1", true},
      {"WANDERKIN_FETCH_ALLOW_PRIVATE", "true", false},
  };
  for (const auto& c : cases) {
    setenv(c.var, c.value, 1);
    config::Config cfg = config::Load();
    const std::pair<std::string_view, bool> flags[] = {{"COOKIE_SECURE", cfg.CookieSecure},
                                                       {"WANDERKIN_DISABLE_TUNNEL", cfg.DisableTunnel},
                                                       {"WANDERKIN_SKIP_IDENTITY_BIND", cfg.SkipIdentityBind},
                                                       {"WANDERKIN_FETCH_ALLOW_PRIVATE", cfg.FetchAllowPrivate}};
    // Picks the field belonging to this case's variable; each case names a variable listed in
    // flags, so the search always finds one.
    bool got = std::find_if(std::begin(flags), std::end(flags), [&](auto& f) { return f.first == c.var; })->second;
    EXPECT_EQ(got, c.want) << c.var << "=" << c.value;
    // Unset after each case, so one case's value cannot affect the next.
    unsetenv(c.var);
  }
}

// Only a plain decimal number in range is taken; empty, negative, suffixed, oversized or space-led
// text falls back to 32, while "0" is kept as 0.
TEST_F(ConfigTest, ReadCacheSizeFallsBackOnNonsense) {
  struct Case {
    const char* value;
    std::size_t want;
  } cases[] = {{"0", 0}, {"64", 64}, {"", 32}, {"-1", 32}, {"12MB", 32}, {"99999", 32}, {" 8", 32}};
  for (const auto& c : cases) {
    setenv("WANDERKIN_READ_CACHE_MB", c.value, 1);
    EXPECT_EQ(config::Load().ReadCacheMB, c.want) << "\"" << c.value << "\"";
  }
  unsetenv("WANDERKIN_READ_CACHE_MB");
}

TEST_F(ConfigTest, TrustedProxiesAreAList) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {{"", {}},
               {"127.0.0.1", {"127.0.0.1"}},
               {" 10.0.0.2 , ::1,,", {"10.0.0.2", "::1"}}};
  for (const auto& c : cases) {
    setenv("TRUSTED_PROXIES", c.value, 1);
    EXPECT_EQ(config::Load().TrustedProxies, c.want) << "\"" << c.value << "\"";
  }
  unsetenv("TRUSTED_PROXIES");
}

TEST_F(ConfigTest, DotEnvLines) {
  struct Case {
    const char* line;
    const char* var;
    std::optional<std::string> want;
  } cases[] = {
      {"WK_A=\"a b\"", "WK_A", "a b"},
      {"WK_B='x", "WK_B", "'x"},
      {"WK_C=", "WK_C", ""},
      {"export WK_I=1", "export WK_I", "1"},
      {"  WK_D  =  spaced value  ", "WK_D", "spaced value"},
      {"WK_E=\"a\" # not a comment", "WK_E", "\"a\" # not a comment"},
      {"WK_F=a=b", "WK_F", "a=b"},
      {"WK_G='\\n'", "WK_G", "\\n"},
      {"\xC2\xA0WK_H=v\xE3\x80\x80", "WK_H", "v"},  // Unicode spaces are trimmed too
      {"# WK_A=comment", "WK_A", std::nullopt},
      {"WK_A", "WK_A", std::nullopt},
      {"=value", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Unset first because applyDotEnv never replaces a non-empty value.
    unsetenv(c.var);
    config::applyDotEnv(c.line);
    EXPECT_EQ(getEnv(c.var), c.want) << c.line;
    unsetenv(c.var);
  }
}

TEST_F(ConfigTest, DotEnvNeverReplacesASetVariable) {
  setenv("WK_A", "from-env", 1);
  setenv("WK_B", "", 1);
  // CRLF endings, blank lines and a comment are mixed in; WK_B, set but empty, counts as unset and
  // is filled, and WK_D's "" quotes leave an empty value.
  config::applyDotEnv("WK_A=from-file\r\nWK_B=filled\r\n\r\n#x\nWK_C=\"q\"\r\nWK_D=\"\"");
  EXPECT_EQ(getEnv("WK_A"), "from-env");
  EXPECT_EQ(getEnv("WK_B"), "filled");
  EXPECT_EQ(getEnv("WK_C"), "q");
  EXPECT_EQ(getEnv("WK_D"), "");
}

TEST_F(ConfigTest, HostileDotEnvContentIsSkipped) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes; a plain literal would end at the first one. WK_A's
  // value and WK_B's key contain NUL and are skipped, while WK_C still applies.
  std::string content = "WK_A=x\0y\nWK_B\0=1\nWK_C=ok\n\xFF\xFE=\n"s;
  config::applyDotEnv(content);
  EXPECT_EQ(getEnv("WK_A"), std::nullopt);
  EXPECT_EQ(getEnv("WK_C"), "ok");
}

TEST_F(ConfigTest, OnlyTheFirstReadableDotEnvIsUsed) {
  fs::path beside = dir_ / "bin", work = dir_ / "work", folderOnly = dir_ / "odd";
  writeFile(beside / ".env", "WK_A=beside\n");
  writeFile(work / ".env", "WK_A=work\nWK_B=work\n");
  fs::create_directories(folderOnly / ".env");  // a folder, not a file: unreadable

  // The first folder's .env is readable, so the second is never read and WK_B stays unset.
  config::loadDotEnvFrom({beside.string(), work.string()});
  EXPECT_EQ(getEnv("WK_A"), "beside");
  EXPECT_EQ(getEnv("WK_B"), std::nullopt);

  unsetenv("WK_A");
  // A missing file and a folder named .env are both passed over, and the next candidate's file is
  // applied.
  config::loadDotEnvFrom({(dir_ / "missing").string(), folderOnly.string(), work.string()});
  EXPECT_EQ(getEnv("WK_A"), "work");
  EXPECT_EQ(getEnv("WK_B"), "work");
}

TEST_F(ConfigTest, LoadReadsDotEnvInWorkingFolder) {
  writeFile(dir_ / ".env", "PORT=7000\nBIND_ADDR=127.0.0.1\nCOOKIE_SECURE=false\n");
  setenv("BIND_ADDR", "", 1);
  config::Config c = config::Load();
  EXPECT_EQ(c.ListenAddr(), "127.0.0.1:7000");
  EXPECT_FALSE(c.CookieSecure);
}

TEST_F(ConfigTest, PointerFileChoosesDataFolder) {
  std::string pointer = config::DataDirPointerPath();
  ASSERT_EQ(pointer, (dir_ / ".wanderkin-datadir").string());

  std::string target = (dir_ / "my data" / "deep").string();
  // The umask is fixed at 022 so that the expected pointer file mode is 0644 whatever the runner's
  // umask is.
  mode_t old = umask(022);
  // Surrounding spaces and the newline are trimmed before storing, and the target is created with
  // its parents, including a name with a space.
  auto set = config::SetDataDirPointer("  " + target + "\n");
  umask(old);
  ASSERT_TRUE(set.has_value()) << set.error().Text();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(readFile(pointer), target);
  struct stat st {};
  ASSERT_EQ(stat(pointer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(config::Load().DataDir, target);

  // DATA_DIR in the environment takes precedence over the pointer file.
  setenv("DATA_DIR", "/elsewhere", 1);
  EXPECT_EQ(config::Load().DataDir, "/elsewhere");
  unsetenv("DATA_DIR");

  writeFile(pointer, " \n\t ");
  EXPECT_EQ(config::Load().DataDir, "./data") << "a blank pointer file is ignored";

  // A blank argument deletes the pointer file, and deleting it when absent fails with a remove
  // error naming the path.
  ASSERT_TRUE(config::SetDataDirPointer("   ").has_value());
  EXPECT_FALSE(fs::exists(pointer));
  auto again = config::SetDataDirPointer("");
  ASSERT_FALSE(again.has_value()) << "removing a missing pointer file is an error";
  EXPECT_EQ(again.error().Text(), "remove " + pointer + ": no such file or directory");
}

// With LOCALAPPDATA set, both the pointer file and the default data folder move under its
// Wanderkin folder.
TEST_F(ConfigTest, LocalAppDataHoldsPointerAndDefault) {
  std::string local = (dir_ / "Local").string();
  setenv("LOCALAPPDATA", local.c_str(), 1);
  EXPECT_EQ(config::DataDirPointerPath(), local + "/Wanderkin/datadir.txt");
  EXPECT_EQ(config::Load().DataDir, local + "/Wanderkin");

  ASSERT_TRUE(config::SetDataDirPointer(dir_.string() + "/chosen").has_value());
  EXPECT_EQ(readFile(local + "/Wanderkin/datadir.txt"), dir_.string() + "/chosen");
  EXPECT_EQ(config::Load().DataDir, dir_.string() + "/chosen");
}

TEST_F(ConfigTest, SetDataDirPointerReportsFolderErrors) {
  writeFile(dir_ / "plain", "x");
  // The folder cannot be made because "plain" is a file, and the error names that file's path.
  auto r = config::SetDataDirPointer((dir_ / "plain" / "sub").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "mkdir " + (dir_ / "plain").string() + ": not a directory");
  EXPECT_FALSE(fs::exists(config::DataDirPointerPath())) << "nothing written on failure";
}

TEST(GuardedStringTest, ReadersSeeWholeValuesWhileAWriterChangesIt) {
  config::Config cfg;
  // Values of different lengths and letters make any mix of the two easy to detect.
  const std::string a(200, 'a'), b(300, 'b');
  cfg.WorkspaceName.Set(a);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    // Alternates 20000 times between the two values while the main thread keeps reading.
    for (int i = 0; i < 20000; ++i) cfg.WorkspaceName.Set(i % 2 ? a : b);
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    std::string v = cfg.WorkspaceName.Get();
    if (v != a && v != b) ++torn;
    config::Config copy = cfg;  // copies take a snapshot while the writer runs
    std::string c = copy.WorkspaceName.Get();
    if (c != a && c != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
