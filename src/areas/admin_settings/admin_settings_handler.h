// The workspace-wide settings an admin changes from the web client: the
// workspace name, the paid place-lookup key (never shown whole) and the
// custom address devices reach this server by.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "http/context.h"

namespace areas::admin_settings {

// "" for none; the last four characters of a longer secret; otherwise one
// "*" per character.
std::string SecretMaskTail(std::string_view secret);

class AdminSettingsHandler {
 public:
  // The two settings are guarded cells of the shared configuration:
  // replacing them is safe while other requests read them.
  AdminSettingsHandler(database::Db db, const config::Config& cfg)
      : db_(std::move(db)), workspaceName_(cfg.WorkspaceName), googlePlacesKey_(cfg.GooglePlacesKey) {}

  core::Result<void> Get(http::Context& c) const;     // GET /api/admin/settings
  core::Result<void> Update(http::Context& c) const;  // PUT /api/admin/settings

 private:
  boost::json::object toDTO() const;

  database::Db db_;
  const config::GuardedString& workspaceName_;
  const config::GuardedString& googlePlacesKey_;
};

}  // namespace areas::admin_settings
