/*
 * Tracks whether a newer program version is out. The constructor sets both the current and the
 * latest version to the normalized running version; only when there is a hub does it start a
 * periodic loop that runs checkOnce. checkOnce fetches the hub's latest version, compares it with
 * IsNewer, and writes the status under mu_. Refresh asks the loop for an early run, spaced by
 * lastCheck_, which both Refresh and checkOnce stamp.
 */
#include "updatecheck/updatecheck.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/text.h"
#include "logging/logger.h"
#include "version/version.h"

namespace updatecheck {

boost::json::object Status::ToJSON() const {
  boost::json::object o{{"current_version", CurrentVersion},
                        {"latest_version", LatestVersion},
                        {"update_available", UpdateAvailable}};
  if (!DownloadURL.empty()) o["download_url"] = DownloadURL;
  return o;
}

Checker::Checker(std::string_view hubBaseURL, Options options) : baseURL_(hubBaseURL), options_(std::move(options)) {
  if (options_.version.empty()) options_.version = std::string(version::Current());
  status_.CurrentVersion = normVer(options_.version);
  status_.LatestVersion = status_.CurrentVersion;
  // Without a hub, loop_ stays null, so Refresh returns at once and the status never changes.
  if (baseURL_.empty()) return;
  status_.DownloadURL = baseURL_ + std::string(hub::kDownloadPagePath);
  // The lambda uses this; loop_ is declared last, so it is destroyed before the members checkOnce
  // reads.
  loop_ = std::make_unique<service::Periodic>(options_.every, [this](std::stop_token stop) { checkOnce(stop); });
}

Checker::~Checker() = default;

updatecheck::Status Checker::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

void Checker::Refresh() {
  if (!loop_) return;
  {
    std::unique_lock lock(mu_);
    // Stamped before asking, so Refresh calls inside two minutes are dropped even if the check has
    // not run yet. For example, a call at t+1min is dropped, while one at exactly t+2min goes
    // through, because the test is a strict less-than.
    auto now = options_.now();
    if (now - lastCheck_ < kRefreshSpacing) return;
    lastCheck_ = now;
  }
  // Called outside the lock, because checkOnce takes mu_ itself.
  loop_->RunNow();
}

void Checker::checkOnce(std::stop_token stop) {
  auto latest = hub::LatestVersion({.baseURL = baseURL_, .rule = options_.rule, .timeout = options_.timeout, .stop = stop});
  // When stopped mid-check, neither the status nor lastCheck_ is touched, and nothing is logged.
  if (stop.stop_requested()) return;
  std::unique_lock lock(mu_);
  // Stamped on failure too, so a failed check still spaces the next Refresh.
  lastCheck_ = options_.now();
  if (!latest) {
    lock.unlock();
    logging::Debug("updatecheck: could not fetch latest version", {{"error", latest.error()}});
    return;
  }
  // Stored even when it is not a version, such as "banana"; UpdateAvailable is then false, because
  // IsNewer rejects it.
  std::string version = normVer(*latest);
  bool available = IsNewer(version, options_.version);
  status_.LatestVersion = version;
  status_.UpdateAvailable = available;
  std::string current = status_.CurrentVersion;
  lock.unlock();
  if (available) {
    logging::Info("updatecheck: a newer backend version is available", {{"current", current}, {"latest", version}});
  }
}

std::unique_ptr<Checker> Start(std::string_view hubBaseURL, Options options) {
  std::string_view base = core::TrimSpace(hubBaseURL);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::make_unique<Checker>(base, std::move(options));
}

std::string normVer(std::string_view text) {
  std::string_view v = core::TrimSpace(text);
  // Only one lowercase "v" is dropped: "vv1" gives "v1", and "V1" stays "V1".
  if (v.starts_with('v')) v.remove_prefix(1);
  return std::string(v);
}

std::optional<std::vector<std::int64_t>> parseVersion(std::string_view text) {
  std::string_view v = core::TrimSpace(text);
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v.empty() || v == "dev") return std::nullopt;
  std::vector<std::int64_t> parts;
  while (true) {
    // The part runs up to the next dot or to the end. An empty part, as in "1..2" or "1.", fails
    // from_chars below.
    std::string_view part = v.substr(0, v.find('.'));
    // from_chars takes a minus but no plus.
    std::string_view digits = part;
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);
      // "+-1" is rejected; without this check, from_chars would read -1.
      if (digits.starts_with('-')) return std::nullopt;
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole part must be digits within 64 bits: from_chars fails beyond INT64_MAX, and
    // trailing text such as "0-beta" leaves end short.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    parts.push_back(n);
    // No dot was left, so this was the last part.
    if (part.size() == v.size()) return parts;
    v.remove_prefix(part.size() + 1);
  }
}

bool IsNewer(std::string_view a, std::string_view b) {
  auto pa = parseVersion(a), pb = parseVersion(b);
  if (!pa || !pb) return false;
  for (size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    std::int64_t x = i < pa->size() ? (*pa)[i] : 0;
    std::int64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace updatecheck
