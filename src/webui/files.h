// The built web client as compiled into the program: one entry per file of
// its dist folder, paths relative to it ("index.html", "assets/app-1a2b.js"),
// with the compressed copies the build made of it (empty when none was
// smaller than the file, or the file is not text).
#pragma once

#include <span>
#include <string_view>

namespace webui {

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
  std::string_view gzip = {};
  std::string_view brotli = {};
};

// The files this build carries; empty when it was built without the client.
std::span<const EmbeddedFile> BuiltFiles();

}  // namespace webui
