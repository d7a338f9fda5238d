/*
 * Serves the settings page from files embedded at build time: the request path, its leading slash
 * dropped and an empty path read as index.html, must equal an embedded path exactly, or nothing is
 * returned.
 */
#include <span>

#include "desktop/app.h"
#include "webui/content_types.h"
#include "webui/files.h"

namespace desktop {

// Written by wk_webui_embed from frontend/ at build time.
std::span<const webui::EmbeddedFile> BuiltPage();

std::optional<platform::PageFile> PageFiles(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& f : BuiltPage()) {
    if (f.path == path) return platform::PageFile{.body = f.bytes, .contentType = webui::ContentTypeFor(f.path)};
  }
  return std::nullopt;
}

}  // namespace desktop
