// Whether a newer version of the program is out: the hub's version file,
// checked at start, then hourly, and early on request (at most once every
// two minutes). The checks run on the checker's own thread; asking for one
// never waits, so a status read right after still shows the earlier result.
// Failures leave the status as it was.
//
//   auto checker = updatecheck::Start(hubBaseURL, {.rule = {.allowPrivate = cfg.FetchAllowPrivate}});
//   checker->Refresh();
//   checker->Status().UpdateAvailable;
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/clock.h"
#include "fetch/outbound.h"
#include "hub/hub.h"
#include "service/periodic.h"

namespace updatecheck {

struct Status {
  std::string CurrentVersion;
  std::string LatestVersion;  // the running version until a check succeeds
  bool UpdateAvailable = false;
  std::string DownloadURL;  // the hub's download page; empty without a hub

  // {"current_version", "latest_version", "update_available", "download_url"
  // (left out when empty)}
  boost::json::object ToJSON() const;
};

struct Options {
  fetch::OutboundRule rule;
  std::chrono::milliseconds timeout = hub::kTimeout;
  std::chrono::milliseconds every = std::chrono::hours(1);
  // Early checks are spaced by this clock.
  core::Clock now = core::SystemNow;
  std::string version;  // the running version; empty: this build's
};

inline constexpr auto kRefreshSpacing = std::chrono::minutes(2);

class Checker {
 public:
  Checker(std::string_view hubBaseURL, Options options);
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  ~Checker();  // ends a check in flight

  updatecheck::Status Status() const;
  // A check on the checker's thread, unless one was made or asked for in
  // the last two minutes, or there is no hub.
  void Refresh();

 private:
  void checkOnce(std::stop_token stop);

  std::string baseURL_;
  Options options_;
  mutable std::shared_mutex mu_;
  updatecheck::Status status_;                   // under mu_
  std::chrono::system_clock::time_point lastCheck_{};  // under mu_
  std::unique_ptr<service::Periodic> loop_;      // last: stopped first
};

// The checker for the hub at `hubBaseURL` (trimmed of white space and of
// trailing "/"); with an empty one it never checks.
std::unique_ptr<Checker> Start(std::string_view hubBaseURL, Options options = {});

// Whether version `a` is newer than `b`; false when either is not a version.
bool IsNewer(std::string_view a, std::string_view b);

// Trimmed of white space, without one leading "v".
std::string normVer(std::string_view text);

// The dot-separated whole numbers of a version (each may carry a sign and
// must fit 64 bits), after trimming and one leading "v"; nullopt for "",
// "dev" or anything else.
std::optional<std::vector<std::int64_t>> parseVersion(std::string_view text);

}  // namespace updatecheck
