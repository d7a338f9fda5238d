// Media on the local disk, in the "media" folder inside the data folder.
// Folders are made 0700 and files 0600: only the server's own user reads
// what members uploaded.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "storage/storage.h"

namespace storage {

class LocalStorage final : public Storage {
 public:
  // Makes <dataDir>/media and its parents. Error: "create media dir: ...".
  static core::Result<LocalStorage> New(std::string_view dataDir);

  core::Result<void> Delete(std::string_view key) override;
  core::Result<std::unique_ptr<Object>> Get(std::string_view key, const std::optional<RangeAsk>& range = {}) override;
  core::Result<void> List(std::string_view prefix, const ListVisitor& visit) override;
  // "/media/" + key.
  std::string PublicURL(std::string_view key) const override;
  // Written under a temporary name in the same folder, then renamed; a
  // write that fails leaves nothing (a full disk: core::kNoSpace).
  core::Result<void> Upload(std::string_view key, Reader& body, std::string_view contentType) override;

  // The file a key names, refusing every key that would leave the media
  // folder: "empty storage key", "invalid storage key: \"<key>\"".
  core::Result<std::string> ResolvePath(std::string_view key) const;
  const std::string& BaseDir() const { return baseDir_; }

 private:
  explicit LocalStorage(std::string baseDir) : baseDir_(std::move(baseDir)) {}
  std::string baseDir_;
};

// `path` with "." steps removed, "name/.." folded and repeated "/" collapsed;
// "." for nothing. A leading "/" stays; ".." that cannot fold stays.
std::string CleanPath(std::string_view path);

}  // namespace storage
