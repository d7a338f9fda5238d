// Serves the single-page web client at every path outside /api. Paths that
// name no file get index.html so the client's own router can take deep links.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "webui/content_types.h"
#include "webui/files.h"

namespace webui {

// Whether the build carries the client (its "index.html").
bool hasBuiltAssets();
bool hasBuiltAssets(std::span<const EmbeddedFile> files);

// The map tiles' default origin; the client may load images from it.
inline constexpr std::string_view kMapTileOrigin = "https://tile.openstreetmap.org";

// The page's Content-Security-Policy: everything from the app's own origin,
// images also from data:, blob:, the map tiles and `mediaOrigins` (a media
// store that serves files itself), never framed, no plugins.
std::string ContentSecurityPolicy(const std::vector<std::string>& mediaOrigins);

// "scheme://host[:port]" of an http(s) URL; empty for anything else.
std::string OriginOf(std::string_view url);

// Mounts the client, or the placeholder page when the build has none, with
// the page headers above. Call after every API route: it takes whatever is left.
void Register(http::Router& router, const std::vector<std::string>& mediaOrigins = {});
void Register(http::Router& router, std::span<const EmbeddedFile> files,
              const std::vector<std::string>& mediaOrigins = {});

}  // namespace webui
