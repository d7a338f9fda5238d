/*
 * Builds the runtime configuration from the environment after a .env file has been loaded into it,
 * and keeps the data-folder pointer file. Load reads each variable through env, where an empty
 * value counts as unset, and falls back to fixed defaults. When DATA_DIR is empty, defaultDataDir
 * takes the folder named in the pointer file, else LOCALAPPDATA/Wanderkin, else "./data".
 * DataDirPointerPath places that file under LOCALAPPDATA or the home folder, SetDataDirPointer
 * writes or removes it, and the next Load reads it.
 */
#include "config/config.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "config/dotenv.h"
#include "core/text.h"
#include "platform/files.h"

namespace config {
namespace {

// The pointer file's parent folder and the pointer file are world-readable; only the data folder
// is owner-only.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kDataDirMode = 0700;  // the data folder holds secrets: owner only
constexpr mode_t kPointerFileMode = 0644;

// An empty variable counts as unset.
std::string env(const char* name, std::string_view fallback = {}) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  return std::string(fallback);
}

// HOME wins; otherwise the password database is asked with a 16 KiB buffer, and an empty string
// means neither source gave a home folder.
std::string homeFolder() {
  if (std::string home = env("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

// Reads the whole file, retrying reads interrupted by a signal; a read error keeps what was read
// so far. The text is trimmed, so a trailing newline is not part of the path, and a missing or
// blank file gives "".
std::string readDataDirPointer() {
  std::string path = DataDirPointerPath();
  if (path.empty()) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::string(core::TrimSpace(content));
}

core::Error pathError(std::string_view op, const std::string& path, int err) {
  return core::Error(std::string(op) + " " + path + ": " + platform::ErrnoText(err));
}

}  // namespace

std::string Config::ListenAddr() const { return (BindAddr.empty() ? "0.0.0.0" : BindAddr) + ":" + Port; }

// LOCALAPPDATA takes precedence over the home folder when both are set.
std::string DataDirPointerPath() {
  if (std::string local = env("LOCALAPPDATA"); !local.empty()) {
    return platform::JoinPath(platform::JoinPath(local, "Wanderkin"), "datadir.txt");
  }
  if (std::string home = homeFolder(); !home.empty()) return platform::JoinPath(home, ".wanderkin-datadir");
  return {};
}

std::string defaultDataDir() {
  if (std::string pointed = readDataDirPointer(); !pointed.empty()) return pointed;
  if (std::string local = env("LOCALAPPDATA"); !local.empty()) return platform::JoinPath(local, "Wanderkin");
  return "./data";
}

core::Result<void> SetDataDirPointer(std::string_view folder) {
  std::string path = DataDirPointerPath();
  // Without a place for the pointer there is nothing to write or remove.
  if (path.empty()) return core::Fail("file does not exist");

  // The parent folder is made first, also when the pointer is about to be removed.
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = platform::MakeDirs(parent, kFolderMode); !made) return made;
  }

  std::string target(core::TrimSpace(folder));
  // A blank folder removes the pointer; unlink also fails when there is no pointer file, and that
  // failure is returned.
  if (target.empty()) {
    if (::unlink(path.c_str()) != 0) return core::Fail(pathError("remove", path, errno));
    return {};
  }
  // The target folder is made before the pointer names it, so a failed mkdir leaves the old
  // pointer in place.
  if (auto made = platform::MakeDirs(target, kDataDirMode); !made) return made;

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPointerFileMode);
  if (fd < 0) return core::Fail(pathError("open", path, errno));
  bool written = platform::WriteAll(fd, target);
  // errno is saved now because close can overwrite it.
  int writeErr = errno;
  // A close error is reported only after a successful write; otherwise the write error is the one
  // returned.
  if (::close(fd) != 0 && written) return core::Fail(pathError("close", path, errno));
  if (!written) return core::Fail(pathError("write", path, writeErr));
  return {};
}

Config Load() {
  loadDotEnv();
  Config c;
  c.Port = env("PORT", "9088");
  c.DatabaseURL = env("DATABASE_URL");
  c.BindAddr = env("BIND_ADDR");
  c.DataDir = env("DATA_DIR");
  if (c.DataDir.empty()) c.DataDir = defaultDataDir();
  c.PublicAppURL = env("PUBLIC_APP_URL");
  c.WorkspaceName.Set(env("WORKSPACE_NAME"));
  c.HubURL = env("HUB_URL", kDefaultHubURL);
  c.SkipIdentityBind = env("WANDERKIN_SKIP_IDENTITY_BIND") == "1";
  c.DisableTunnel = env("WANDERKIN_DISABLE_TUNNEL") == "1";
  c.FetchAllowPrivate = env("WANDERKIN_FETCH_ALLOW_PRIVATE") == "1";
  // The value must be all digits and at most 4096, else the default of 32 stays: "64" gives 64,
  // while "64MB" (parsing stops at M) and "5000" are ignored.
  if (std::string mb = env("WANDERKIN_READ_CACHE_MB"); !mb.empty()) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(mb.data(), mb.data() + mb.size(), n);
    if (ec == std::errc() && end == mb.data() + mb.size() && n <= 4096) c.ReadCacheMB = n;
  }
  c.JWTSecret = env("JWT_SECRET");
  c.AdminEmail = env("ADMIN_EMAIL");
  c.AdminPassword = env("ADMIN_PASSWORD");
  // Only the exact text "false" drops the Secure flag; any other non-empty value keeps it.
  c.CookieSecure = env("COOKIE_SECURE", "true") != "false";
  c.S3Endpoint = env("S3_ENDPOINT");
  c.S3AccessKey = env("S3_ACCESS_KEY");
  c.S3SecretKey = env("S3_SECRET_KEY");
  c.S3Bucket = env("S3_BUCKET", "wanderkin-media");
  c.R2AccountID = env("R2_ACCOUNT_ID");
  c.R2PublicURL = env("R2_PUBLIC_URL");
  c.GooglePlacesBaseURL = env("GOOGLE_PLACES_BASE_URL", kDefaultGooglePlacesBaseURL);
  c.GoogleRoutesBaseURL = env("GOOGLE_ROUTES_BASE_URL", kDefaultGoogleRoutesBaseURL);
  c.NominatimBaseURL = env("NOMINATIM_BASE_URL", kDefaultNominatimBaseURL);
  c.GoogleMapsBaseURL = env("GOOGLE_MAPS_BASE_URL", kDefaultGoogleMapsBaseURL);
  c.PushCAFile = env("PUSH_CA_FILE");
  c.TunnelCAFile = env("TUNNEL_CA_FILE");
  c.UpdatePublicKey = env("UPDATE_PUBLIC_KEY");
  c.UpdateCAFile = env("UPDATE_CA_FILE");
  std::string proxies = env("TRUSTED_PROXIES");
  for (std::string_view rest = proxies; !rest.empty();) {
    size_t comma = rest.find(',');
    std::string_view item = core::TrimSpace(rest.substr(0, comma));
    if (!item.empty()) c.TrustedProxies.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return c;
}

}  // namespace config
