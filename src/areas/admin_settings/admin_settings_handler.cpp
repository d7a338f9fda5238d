/*
 * Serves the admin settings page. Get and Update both answer with the same object: the workspace
 * name and Places key read from the shared guarded cells, plus the connect URL read from the
 * database. Update writes each value to the settings store before setting its cell. A failed write
 * stops the request, and values saved before it stay saved.
 */
#include "areas/admin_settings/admin_settings_handler.h"

#include "areas/common/fields.h"
#include "config/settings_store.h"
#include "core/text.h"
#include "pairing/offer.h"

namespace areas::admin_settings {

// For "abcdefgh" the result is "efgh". For "abcd" it is "****", so a key of four characters or
// fewer never shows any of its own text.
std::string SecretMaskTail(std::string_view secret) {
  if (secret.size() > 4) return std::string(secret.substr(secret.size() - 4));
  return std::string(secret.size(), '*');
}

boost::json::object AdminSettingsHandler::toDTO() const {
  // The key is read once, so the set flag and the tail come from the same value even if an Update
  // replaces the key between two reads.
  std::string key = googlePlacesKey_.Get();
  return {
      {"workspace_name", workspaceName_.Get()},
      {"connect_public_url", pairing::StoredConnectURL(db_)},
      {"google_places_key_set", !key.empty()},
      {"google_places_key_tail", SecretMaskTail(key)},
  };
}

core::Result<void> AdminSettingsHandler::Get(http::Context& c) const { return c.JSON(200, toDTO()); }

core::Result<void> AdminSettingsHandler::Update(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::HttpFail(400, "invalid request body");
  BodyFields f(*body);
  // A missing name becomes empty and is still saved below, so every update overwrites the
  // workspace name.
  std::string name = f.String("workspace_name", Text::Line).value_or("");
  // A non-empty key takes priority over the clear flag. With neither, the stored key is left as it
  // was.
  std::string key = f.String("google_places_key", Text::Token).value_or("");
  bool clearKey = f.Bool("google_places_key_clear").value_or(false);
  auto customURL = f.String("custom_url", Text::URL);
  // Any field of the wrong type or text class fails the request here, before anything is written.
  if (auto r = f.Check(); !r) return r;

  // Saved first, then published: readers never see a value the store lacks.
  auto save = [&](std::string_view settingKey, std::string_view value, std::string_view failure) -> core::Result<void> {
    if (auto r = config::SaveSetting(db_, settingKey, value); !r) {
      return core::HttpFail(500, std::string(failure), std::move(r.error()));
    }
    return {};
  };
  // Saves run in order and return on the first failure, so a failed key save still keeps the new
  // name.
  if (auto r = save("workspace_name", name, "failed to save workspace name"); !r) return r;
  workspaceName_.Set(name);
  if (!key.empty()) {
    if (auto r = save("google_places_api_key", key, "failed to save google places key"); !r) return r;
    googlePlacesKey_.Set(key);
  } else if (clearKey) {
    if (auto r = save("google_places_api_key", "", "failed to clear google places key"); !r) return r;
    googlePlacesKey_.Set("");
  }
  if (customURL) {
    // Only saved and trimmed here; no guarded cell is set for the custom URL.
    if (auto r = save("connect_custom_url", core::TrimSpace(*customURL), "failed to save custom url"); !r) return r;
  }
  return c.JSON(200, toDTO());
}

}  // namespace areas::admin_settings
