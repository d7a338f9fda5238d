// Path joining is the same on every system: std::filesystem knows the separators.
#include "platform/files.h"

#include <filesystem>

namespace platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::filesystem::path(name).lexically_normal().string();
  std::string joined = (std::filesystem::path(dir) / std::filesystem::path(name)).lexically_normal().string();
  // Keep "a/b" rather than "a/b/" when name is empty, as a path join would.
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

}  // namespace platform
