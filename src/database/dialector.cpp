#include "database/dialector.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace database {
namespace {

// The folder part of an SQLite data source: the path without "file:" and
// without "?parameters" (a "/" inside the parameters is no folder), up to
// its last "/".
std::string folderOf(std::string_view dsn) {
  std::string_view path = dsn.substr(0, dsn.find('?'));
  if (path.starts_with("file:")) {
    path.remove_prefix(5);
    if (path.starts_with("//")) {  // file://host/path
      size_t slash = path.find('/', 2);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
  }
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

core::Result<Dialector> resolveDialector(std::string_view url, std::string_view dataDir) {
  if (url.starts_with("postgres://") || url.starts_with("postgresql://")) {
    return Dialector{Dialect::Postgres, std::string(url)};
  }
  if (url.starts_with("sqlite:")) url.remove_prefix(7);
  if (!url.empty()) {
    std::string dir = folderOf(url);
    if (!dir.empty() && dir != ".") {
      if (auto r = platform::MakeDirs(dir, 0755); !r) {
        return core::Fail(fmt::format("failed to create sqlite db dir {:?}: {}", dir, r.error().Text()));
      }
    }
    return Dialector{Dialect::SQLite, std::string(url)};
  }
  std::string dir = dataDir.empty() ? std::string("./data") : std::string(dataDir);
  // The data folder holds the session secret and token hashes: owner only.
  if (auto r = platform::MakeDirs(dir, 0700); !r) {
    return core::Fail(fmt::format("failed to create data dir {:?}: {}", dir, r.error().Text()));
  }
  return Dialector{Dialect::SQLite, platform::JoinPath(dir, "wanderkin.db")};
}

}  // namespace database
