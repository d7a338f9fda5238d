/*
 * Mounts a tmpfs of a fixed size on a fresh temporary folder and lets a test bring it down to a
 * chosen free space. Free() reads the space left from statvfs, Fill() appends 4 KiB blocks to one
 * file until Free() reaches the limit, and Empty() deletes that file; the destructor detaches the
 * mount and removes the folder.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

SmallDisk::SmallDisk(uint64_t bytes) {
  // The pid and a per-process counter keep each folder distinct, such as wk-small-disk-4242-0 and
  // then wk-small-disk-4242-1.
  static std::atomic<int> serial{0};
  path_ = std::filesystem::temp_directory_path() /
          ("wk-small-disk-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::error_code ec;
  std::filesystem::create_directories(path_, ec);
  if (ec) {
    why_ = "cannot make " + path_.string() + ": " + ec.message();
    return;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("a small file system needs a tmpfs mount (root): ") + std::strerror(errno);
    std::filesystem::remove(path_, ec);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

uint64_t SmallDisk::Free() const {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  return uint64_t(st.f_bavail) * st.f_frsize;
}

void SmallDisk::Fill(uint64_t leaveFree) {
  int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string block(4096, 'f');
  // Whole blocks can overshoot: with 10000 bytes free and leaveFree 8192, one write leaves about
  // 5904 and the loop stops.
  while (Free() > leaveFree) {
    if (::write(fd, block.data(), block.size()) <= 0) break;
  }
  ::close(fd);
}

void SmallDisk::Empty() {
  std::error_code ec;
  std::filesystem::remove(path_ / "filler", ec);
}

}  // namespace testsupport
