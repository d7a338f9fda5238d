// The built web client as compiled into the program: one entry per file of
// its dist folder, paths relative to it ("index.html", "assets/app-1a2b.js").
#pragma once

#include <span>
#include <string_view>

namespace webui {

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The files this build carries; empty when it was built without the client.
std::span<const EmbeddedFile> BuiltFiles();

}  // namespace webui
