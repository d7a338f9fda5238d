#include "areas/admin_settings/admin_settings_handler.h"

#include "areas/common/fields.h"
#include "config/settings_store.h"
#include "core/text.h"
#include "pairing/offer.h"

namespace areas::admin_settings {

std::string secretMaskTail(std::string_view secret) {
  if (secret.size() > 4) return std::string(secret.substr(secret.size() - 4));
  return std::string(secret.size(), '*');
}

boost::json::object AdminSettingsHandler::toDTO() const {
  std::string key = googlePlacesKey_.Get();
  return {
      {"workspace_name", workspaceName_.Get()},
      {"connect_public_url", pairing::storedConnectURL(db_)},
      {"google_places_key_set", !key.empty()},
      {"google_places_key_tail", secretMaskTail(key)},
  };
}

core::Result<void> AdminSettingsHandler::Get(http::Context& c) const { return c.JSON(200, toDTO()); }

core::Result<void> AdminSettingsHandler::Update(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  BodyFields f(*body);
  std::string name = f.String("workspace_name").value_or("");
  std::string key = f.String("google_places_key").value_or("");
  bool clearKey = f.Bool("google_places_key_clear").value_or(false);
  auto customURL = f.String("custom_url");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");

  // Saved first, then published: readers never see a value the store lacks.
  if (!config::SaveSetting(db_, "workspace_name", name)) return core::HttpFail(500, "failed to save workspace name");
  workspaceName_.Set(name);
  if (!key.empty()) {
    if (!config::SaveSetting(db_, "google_places_api_key", key)) {
      return core::HttpFail(500, "failed to save google places key");
    }
    googlePlacesKey_.Set(key);
  } else if (clearKey) {
    if (!config::SaveSetting(db_, "google_places_api_key", "")) {
      return core::HttpFail(500, "failed to clear google places key");
    }
    googlePlacesKey_.Set("");
  }
  if (customURL) {
    if (!config::SaveSetting(db_, "connect_custom_url", core::TrimSpace(*customURL))) {
      return core::HttpFail(500, "failed to save custom url");
    }
  }
  return c.JSON(200, toDTO());
}

}  // namespace areas::admin_settings
