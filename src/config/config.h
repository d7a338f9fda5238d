// The runtime configuration: read once from the environment (and an optional
// .env file), completed at start from the settings store, then shared by
// every component for the life of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

#include "core/error.h"

namespace config {

// The hub's default base URL, used when HUB_URL is empty.
inline constexpr std::string_view kDefaultHubURL = "https://hub.wanderkin.app";
// Google Places API (New), used when GOOGLE_PLACES_BASE_URL is empty.
inline constexpr std::string_view kDefaultGooglePlacesBaseURL = "https://places.googleapis.com";
// The outside services of the lookups, each replaceable for tests and mirrors.
inline constexpr std::string_view kDefaultGoogleRoutesBaseURL = "https://routes.googleapis.com";
inline constexpr std::string_view kDefaultNominatimBaseURL = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kDefaultGoogleMapsBaseURL = "https://www.google.com";

// A string that one thread may replace while others read it. Copies take a
// snapshot of the value, so a Config stays copyable and movable. Set is
// const: the cell is meant to change inside an otherwise read-only Config.
class GuardedString {
 public:
  GuardedString() = default;
  GuardedString(std::string value) : value_(std::move(value)) {}
  GuardedString(const GuardedString& other) : value_(other.Get()) {}
  GuardedString& operator=(const GuardedString& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }

  std::string Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Set(std::string value) const {
    std::lock_guard lock(mu_);
    value_.swap(value);
  }

 private:
  mutable std::mutex mu_;
  mutable std::string value_;
};

struct Config {
  std::string Port;
  std::string DatabaseURL;
  std::string BindAddr;
  std::string DataDir;
  std::string PublicAppURL;
  GuardedString WorkspaceName;  // changed at run time by the admin settings
  std::string HubURL;
  bool SkipIdentityBind = false;
  bool DisableTunnel = false;
  // Memory for remembered answers of repeated reads, in MiB; 0 turns it off.
  std::size_t ReadCacheMB = 32;
  std::string MediaURLSecret;
  std::string JWTSecret;
  std::string AdminEmail;
  std::string AdminPassword;
  bool CookieSecure = true;
  std::string S3Endpoint;
  std::string S3AccessKey;
  std::string S3SecretKey;
  std::string S3Bucket;
  std::string R2AccountID;
  std::string R2PublicURL;
  GuardedString GooglePlacesKey;  // changed at run time by the admin settings
  std::string GooglePlacesBaseURL;  // scheme and host of the Places API, no trailing slash
  std::string GoogleRoutesBaseURL;  // the Routes API (route matrix, transit directions)
  std::string NominatimBaseURL;     // the OpenStreetMap geocoder
  std::string GoogleMapsBaseURL;    // the Maps web site, for the search links of geocoder hits
  std::string VAPIDPrivateKey;
  std::string VAPIDPublicKey;
  // Certificate authorities (a PEM file) that push deliveries trust instead
  // of the system's; for push services behind a private CA. Nothing else uses it.
  std::string PushCAFile;
  // CA certificates (PEM) the tunnel client trusts besides the system's,
  // for a self-hosted tunnel server.
  std::string TunnelCAFile;
  // The self-updater's release key (UPDATE_PUBLIC_KEY: base64url of the 32
  // raw Ed25519 bytes; empty: the built-in one) and CA certificates (PEM)
  // its download trusts besides the system's (UPDATE_CA_FILE).
  std::string UpdatePublicKey;
  std::string UpdateCAFile;
  // Reverse proxies whose X-Forwarded-For is believed (TRUSTED_PROXIES,
  // addresses separated by commas); the tunnel's own relay always is.
  std::vector<std::string> TrustedProxies;
  // WANDERKIN_FETCH_ALLOW_PRIVATE: requests steered by data (push endpoints,
  // place photos) may reach loopback and private addresses; for tests and
  // home labs.
  bool FetchAllowPrivate = false;

  // BindAddr (or "0.0.0.0" when empty), ":", Port.
  std::string ListenAddr() const;
  bool ShouldListenHTTP() const { return true; }
};

// Reads .env (see loadDotEnv) into the environment, then builds the
// configuration from the environment. An empty variable counts as unset.
// Never fails.
Config Load();

// Where the data-folder pointer file lives: under LOCALAPPDATA when that is
// set, else ".wanderkin-datadir" in the home folder; empty when neither is known.
std::string DataDirPointerPath();

// Points the next start at `folder` (made when missing). A blank folder
// removes the pointer instead, so the default applies again.
core::Result<void> SetDataDirPointer(std::string_view folder);

// The data folder used when DATA_DIR is empty: the pointer file's folder,
// else LOCALAPPDATA/Wanderkin, else "./data".
std::string defaultDataDir();

}  // namespace config
