// The /api/auth endpoints: logout, the caller's own record and name, and
// the caller's personal API token.
#pragma once

#include "areas/common/deps.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "http/router.h"
#include "middleware/auth.h"

namespace areas::auth {

class AuthHandler {
 public:
  AuthHandler(const config::Config& cfg, database::Db db, core::Clock now = core::SystemNow)
      : cfg_(cfg), db_(std::move(db)), now_(std::move(now)) {}

  // POST /api/auth/logout: clears the session cookie; 204.
  core::Result<void> Logout(http::Context& c) const;
  // GET /api/auth/me: the caller's User record.
  core::Result<void> Me(http::Context& c) const;
  // PUT /api/auth/me {name}: the caller names themself; the updated record.
  core::Result<void> Rename(http::Context& c) const;
  // POST /api/auth/token: a new personal API token, replacing any earlier one.
  core::Result<void> CreateToken(http::Context& c) const;
  // DELETE /api/auth/token: the caller has no API token any more; 204.
  core::Result<void> RevokeToken(http::Context& c) const;

 private:
  const config::Config& cfg_;
  database::Db db_;
  core::Clock now_;
};

// Registers the routes on the authenticated /api group; deps.now
// dates the cleared cookie.
void Register(http::Group& api, const Deps& deps);

}  // namespace areas::auth
