// The four /api/auth endpoints: logout, the caller's own record, and the
// caller's personal API token.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"
#include "http/router.h"
#include "middleware/auth.h"

namespace handler {

class AuthHandler {
 public:
  AuthHandler(std::shared_ptr<const config::Config> cfg, database::Db db, middleware::Clock now = systemNow)
      : cfg_(std::move(cfg)), db_(std::move(db)), now_(std::move(now)) {}

  // POST /api/auth/logout: clears the session cookie; 204.
  core::Result<void> Logout(http::Context& c) const;
  // GET /api/auth/me: the caller's User record.
  core::Result<void> Me(http::Context& c) const;
  // POST /api/auth/token: a new personal API token, replacing any earlier one.
  core::Result<void> CreateToken(http::Context& c) const;
  // DELETE /api/auth/token: the caller has no API token any more; 204.
  core::Result<void> RevokeToken(http::Context& c) const;

 private:
  static std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

  std::shared_ptr<const config::Config> cfg_;
  database::Db db_;
  middleware::Clock now_;
};

// Registers the four routes on the authenticated /api group.
// `now` dates the cleared cookie.
void RegisterAuthRoutes(http::Group& api, std::shared_ptr<const config::Config> cfg, database::Db db,
                        middleware::Clock now = [] { return std::chrono::system_clock::now(); });

}  // namespace handler
