#include "webui/webui.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/primitives.h"
#include "logging/logger.h"
#include "middleware/etag.h"
#include "webui/coding.h"

namespace webui {
namespace {

constexpr std::string_view kIndex = "index.html";

constexpr std::string_view kPlaceholder = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>Wanderkin</title></head>
<body>
<h1>Frontend not built yet</h1>
<p>This build of the server carries no web client files.</p>
<p>Build the client with <code>npm ci &amp;&amp; npm run build</code> in <code>web/</code> (or install npm and run
<code>make build</code>), then rebuild the server: the build embeds <code>web/dist</code> into the program.</p>
<p>The API under <a href="/api/">/api/</a> works normally.</p>
</body>
</html>
)";

bool isAPIPath(std::string_view path) { return path.starts_with("/api"); }

bool readOnlyMethod(std::string_view method) { return method == "GET" || method == "HEAD"; }

// A file of the client and the digest its ETags are made from.
struct Served {
  const EmbeddedFile* file;
  std::string digest;
};

std::vector<Served> withTags(std::span<const EmbeddedFile> files) {
  std::vector<Served> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back({&f, crypto::Sha256Hex(f.bytes).substr(0, 32)});
  return out;
}

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  auto it = std::ranges::find(files, path, &EmbeddedFile::path);
  return it == files.end() ? nullptr : &*it;
}

const Served* find(const std::vector<Served>& files, std::string_view path) {
  auto it = std::ranges::find_if(files, [&](const Served& s) { return s.file->path == path; });
  return it == files.end() ? nullptr : &*it;
}

bool isFolder(const std::vector<Served>& files, std::string_view path) {
  if (path.empty()) return true;
  return std::ranges::any_of(files, [&](const Served& s) {
    std::string_view f = s.file->path;
    return f.size() > path.size() && f.starts_with(path) && f[path.size()] == '/';
  });
}

// A relative path inside the client's folder: no empty, "." or ".." segment
// and no backslash, so nothing can name a file outside the table's layout.
bool validPath(std::string_view path) {
  if (path.empty()) return true;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

// What every page and file of the client carries.
struct PageHeaders {
  std::string policy;
  void Apply(http::Context& c) const {
    c.SetHeader("Content-Security-Policy", policy);
    c.SetHeader("X-Content-Type-Options", "nosniff");
    c.SetHeader("Referrer-Policy", "same-origin");
    // The QR scanner needs the camera; nothing framed or embedded gets it.
    c.SetHeader("Permissions-Policy", "camera=(self)");
  }
};

// The file in the coding the client takes best, each coding with a tag of
// its own, so a cache holding one never validates another.
core::Result<void> sendFile(http::Context& c, const Served& served) {
  const EmbeddedFile& file = *served.file;
  // Built modules carry a content hash in their names, so phones may keep them.
  if (file.path.starts_with("assets/")) c.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
  const Coding* coding = nullptr;
  if (HasCopies(file)) {
    c.AddHeader("Vary", "Accept-Encoding");
    // Ranges are not served, but a client asking for one counts bytes of the
    // file as it is, so it gets those, all of them.
    if (c.Header("Range").empty()) coding = ChooseCoding(c.Header("Accept-Encoding"), file);
  }
  std::string tag = "\"" + served.digest;
  if (coding) tag += coding->tagSuffix;
  tag += '"';
  bool fresh = middleware::IfNoneMatchNames(c.Header("If-None-Match"), tag);
  c.SetHeader("ETag", std::move(tag));
  if (fresh) return c.NoContent(304);
  if (coding) c.SetHeader("Content-Encoding", std::string(coding->token));
  return c.Send(200, std::string(ContentTypeFor(file.path)), std::string(coding ? file.*coding->copy : file.bytes));
}

http::Handler staticFiles(std::vector<Served> files, PageHeaders headers) {
  return [files = std::move(files), headers = std::move(headers)](http::Context& c) -> core::Result<void> {
    if (isAPIPath(c.Path()) || !readOnlyMethod(c.Method())) return c.Next();
    headers.Apply(c);
    std::string_view path = c.Path();
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);

    const Served* file = nullptr;
    if (validPath(path)) {
      file = find(files, path);
      if (!file && isFolder(files, path)) {
        file = find(files, path.empty() ? std::string(kIndex) : std::string(path) + "/" + std::string(kIndex));
        if (!file) return core::HttpFail(403, "Forbidden");
      }
    }
    if (!file) file = find(files, kIndex);
    if (!file) {
      c.Status(404);
      return c.Next();
    }
    return sendFile(c, *file);
  };
}

http::Handler placeholder(PageHeaders headers) {
  return [headers = std::move(headers)](http::Context& c) -> core::Result<void> {
    if (isAPIPath(c.Path()) || !readOnlyMethod(c.Method())) return c.Next();
    headers.Apply(c);
    return c.Send(200, "text/html; charset=utf-8", std::string(kPlaceholder));
  };
}

}  // namespace

std::string OriginOf(std::string_view url) {
  std::string_view scheme;
  for (std::string_view s : {"https://", "http://"}) {
    if (url.size() > s.size() && core::EqualFoldASCII(url.substr(0, s.size()), s)) scheme = s;
  }
  if (scheme.empty()) return "";
  std::string_view rest = url.substr(scheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // Only what may stand in a host and port; anything else could end the
  // header's directive.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
                          std::string_view::npos) {
    return "";
  }
  std::string out(scheme);
  for (char ch : host) out += core::AsciiLower(ch);
  return out;
}

std::string ContentSecurityPolicy(const std::vector<std::string>& mediaOrigins) {
  std::string media;
  for (const auto& o : mediaOrigins) {
    if (std::string origin = OriginOf(o); !origin.empty()) media += " " + origin;
  }
  const std::string tiles(kMapTileOrigin);
  // Styles may be inline: the client's components set style attributes.
  // Map tiles are fetched (connect) as well as shown; the map's workers start from blob: URLs.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: " +
         tiles + media + "; media-src 'self' blob:" + media + "; connect-src 'self' " + tiles +
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

bool hasBuiltAssets(std::span<const EmbeddedFile> files) { return find(files, kIndex) != nullptr; }

bool hasBuiltAssets() { return hasBuiltAssets(BuiltFiles()); }

void Register(http::Router& router, std::span<const EmbeddedFile> files, const std::vector<std::string>& mediaOrigins) {
  PageHeaders headers{ContentSecurityPolicy(mediaOrigins)};
  if (!hasBuiltAssets(files)) {
    logging::Warn("webui: web client is missing from this build, serving the placeholder page");
    router.All("/", http::Quick(placeholder(std::move(headers))));
    return;
  }
  // Files come from memory, so they are served without a hand-off to the
  // worker pool; /api paths meet the (slow) authentication first anyway.
  router.All("/", http::Quick(staticFiles(withTags(files), std::move(headers))));
  logging::Info("webui: mounted frontend SPA static serving", {{"index_fallback", true}});
}

void Register(http::Router& router, const std::vector<std::string>& mediaOrigins) {
  Register(router, BuiltFiles(), mediaOrigins);
}

}  // namespace webui
