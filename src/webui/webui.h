// Serves the single-page web client at every path outside /api. Paths that
// name no file get index.html so the client's own router can take deep links.
#pragma once

#include <span>
#include <string_view>

#include "http/router.h"
#include "webui/files.h"

namespace webui {

// Whether the build carries the client (its "index.html").
bool hasBuiltAssets();
bool hasBuiltAssets(std::span<const EmbeddedFile> files);

// Mounts the client, or the placeholder page when the build has none.
// Call after every API route: it takes whatever is left.
void Register(http::Router& router);
void Register(http::Router& router, std::span<const EmbeddedFile> files);

// Content type by the file name's extension.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace webui
