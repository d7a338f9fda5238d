/*
 * Maps a path's extension to the content type it is served with and to whether a compressed copy
 * is worth storing, using one table. ContentTypeFor and Compressible both rely on the same kindOf
 * lookup. An unknown extension gets application/octet-stream and no copies.
 */
#include "webui/content_types.h"

#include <algorithm>
#include <cctype>

namespace webui {
namespace {

// Each entry holds one extension, including its leading dot and written in lowercase, because
// kindOf lowercases only the path side.
struct TypeByExtension {
  std::string_view ext;
  std::string_view type;
  bool compressible;
};

// Icons are mostly uncompressed bitmaps and fonts other than WOFF carry
// their tables raw, so both shrink; PNG, JPEG, GIF, WebP and WOFF are
// compressed already.
constexpr TypeByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".json", "application/json", true},
    {".map", "application/json", true},
    {".webmanifest", "application/manifest+json", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".sh", "text/x-shellscript; charset=utf-8", true},
    {".svg", "image/svg+xml", true},
    {".png", "image/png", false},
    {".jpg", "image/jpeg", false},
    {".jpeg", "image/jpeg", false},
    {".gif", "image/gif", false},
    {".webp", "image/webp", false},
    {".ico", "image/x-icon", true},
    {".woff", "font/woff", false},
    {".woff2", "font/woff2", false},
    {".ttf", "font/ttf", true},
    {".wasm", "application/wasm", true},
};

// The extension starts at the last dot, but only if that dot comes after the last slash. For
// example, "a.b/c" has its dot at 1 and its slash at 3, so it has no extension. ".html" counts as
// an extension in full, while "file." yields "." and matches nothing.
const TypeByExtension* kindOf(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string_view ext = path.substr(dot);
  for (const auto& t : kTypes) {
    // ranges::equal also compares lengths, so ".js" never matches ".json". Only the path's
    // characters are lowered, so mixed-case names such as "APP.JS" still match.
    if (std::ranges::equal(ext, t.ext, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return &t;
  }
  return nullptr;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
  const TypeByExtension* kind = kindOf(path);
  // Unknown or missing extensions fall back to a generic binary type.
  return kind ? kind->type : "application/octet-stream";
}

bool Compressible(std::string_view path) {
  const TypeByExtension* kind = kindOf(path);
  // An unknown extension counts as not compressible, so it never gets copies.
  return kind && kind->compressible;
}

}  // namespace webui
