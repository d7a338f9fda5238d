// Depositing the owner's pairing offer at the hub whenever a public URL
// becomes known, so the owner can open the workspace from the hub's site on
// a new device. Each publication mints a fresh multi-use owner code valid
// for 30 days; there is no retry: a failure waits for the next URL.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "config/config.h"
#include "core/clock.h"
#include "database/database.h"
#include "hub/hub.h"

namespace ownerinvite {

struct Options {
  std::chrono::milliseconds timeout = hub::kTimeout;
  std::stop_token stop;
  core::Clock now = core::SystemNow;
};

// Mints the owner offer for `publicURL` and uploads it with the backend
// token. Does nothing without a URL, while unbound or without a hub;
// outcomes go to the log.
void Publish(const database::Db& db, const config::Config& cfg, std::string_view publicURL, const Options& options = {});

}  // namespace ownerinvite
