// The self-updater: fetches the release the hub offers and hands over to it.
// On Windows that is the installer, started silently; on Linux the program
// file itself, which replaces the running one before it is started with the
// same arguments. Either way this process then ends with status 0.
//
// Downloaded code never runs unchecked: it goes over https only (hops
// included) under the outbound rule, into a fresh owner-only file, and is
// kept only when its detached Ed25519 signature (`<url>.sig`, the 64 raw
// bytes of the signature) verifies against the release key. One attempt
// runs at a time, on a thread of its own, for at most 300 seconds.
//
//   auto updater = selfupdate::newSelfUpdater(selfupdate::InstallerURL(hubBaseURL), {.publicKey = cfg.UpdatePublicKey});
//   updater->Start();          // a no-op while an attempt runs
//   updater->state().ToJSON(); // {"running", "finished", "error" (left out when empty)}
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "core/error.h"
#include "fetch/outbound.h"

namespace selfupdate {

// The release key's public half (base64url of the 32 raw Ed25519 bytes),
// used when the configuration names none.
inline constexpr std::string_view kReleasePublicKey = "tL37tzHjozNaUHpI34JxG86qhjoPhp00QTtRPw9IILI";

inline constexpr std::chrono::seconds kDeadline{300};
// A larger download is refused before it fills the disk.
inline constexpr std::size_t kMaxDownloadBytes = std::size_t(512) << 20;

// The hub's path of this system's release: "/download/windows", or
// "/download/linux-amd64" / "/download/linux-arm64".
std::string_view InstallerPath();
// `hubBaseURL` (unchanged) followed by InstallerPath().
std::string InstallerURL(std::string_view hubBaseURL);

struct State {
  bool running = false;
  bool finished = false;  // the last attempt ended without error
  std::string error;      // the last failed attempt's message

  boost::json::object ToJSON() const;  // "error" left out when empty
};

// What takes over once the download is checked and in place.
struct Handover {
  std::string program;            // the installer, or the replaced program file
  std::vector<std::string> args;  // without the program's own name
};

struct Options {
  fetch::OutboundRule rule;
  std::string caFile;     // PEM certificates trusted besides the system's
  std::string publicKey;  // base64url, 32 bytes; empty: kReleasePublicKey
  std::chrono::milliseconds deadline = kDeadline;
  std::chrono::milliseconds pause{2000};  // before and after the handover
  std::string tempDir;                    // for the download; empty: TMPDIR, else /tmp
  // Linux: the file replaced; empty: the running program's file.
  std::string target;
  // Starts the handover without waiting for it; the default starts a
  // detached process. Tests record it instead.
  std::function<core::Result<void>(const Handover&)> start;
  // Ends the process after a handover; the default exits with status 0
  // without running the shut-down hooks. Tests leave the process alone.
  std::function<void()> exit;
};

class Updater {
 public:
  Updater(std::string installerURL, Options options);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();  // ends an attempt in flight

  // Starts an attempt on its own thread unless one is running.
  void Start();
  State state() const;

 private:
  core::Result<void> run(std::stop_token stop);
  // The checked download's path (an owner-only file the caller removes).
  core::Result<std::string> download(std::stop_token stop);

  std::string installerURL_;
  Options options_;
  mutable std::mutex mu_;
  State state_;          // under mu_
  std::jthread worker_;  // under mu_; last: joined first
};

std::unique_ptr<Updater> newSelfUpdater(std::string installerURL, Options options = {});

}  // namespace selfupdate
