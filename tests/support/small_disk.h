// A real, small file system for a test: a tmpfs of `bytes` mounted on a
// fresh folder, unmounted and removed when this object goes. Writes past its
// size fail as on a full disk (ENOSPC). Mounting needs root; without it Ok()
// is false and Why() says why, for GTEST_SKIP.
//
//   testsupport::SmallDisk disk(1 << 20);
//   if (!disk.Ok()) GTEST_SKIP() << disk.Why();
//   disk.Fill(64 * 1024);   // leave 64 KiB free
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return path_; }

  // Writes a file "filler" at the top until at most `leaveFree` bytes are
  // left; Empty() removes it.
  void Fill(uint64_t leaveFree);
  void Empty();
  uint64_t Free() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
