#include "config/dotenv.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/files.h"

namespace config {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The white-space rune starting at s[i] and its length, or length 0.
size_t spaceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  size_t left = s.size() - i;
  if (b(0) < 0x80) return isSpaceRune(b(0)) ? 1 : 0;
  if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3 && (b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    char32_t r = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | char32_t(b(2) & 0x3F);
    return isSpaceRune(r) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space rune that ends at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

bool readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // a folder named .env ends up here
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::string programFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t n = spaceAt(s.substr(0, end), start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    size_t n = spaceBefore(s.substr(start, end - start), end - start);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

void applyDotEnv(std::string_view content) {
  while (true) {
    auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (!line.empty() && line.front() != '#') {
      auto eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = trimSpace(line.substr(0, eq));
        std::string_view value = trimSpace(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        // Keys or values that the environment cannot hold are skipped.
        bool storable = !key.empty() && key.find('\0') == std::string_view::npos &&
                        value.find('\0') == std::string_view::npos;
        if (storable) {
          std::string k(key);
          const char* current = std::getenv(k.c_str());
          if (!current || !*current) ::setenv(k.c_str(), std::string(value).c_str(), 1);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
}

void loadDotEnvFrom(const std::vector<std::string>& folders) {
  std::string content;
  for (const auto& folder : folders) {
    if (readFile(platform::JoinPath(folder, ".env"), content)) {
      applyDotEnv(content);
      return;
    }
  }
}

void loadDotEnv() {
  std::vector<std::string> folders;
  if (std::string beside = programFolder(); !beside.empty()) folders.push_back(beside);
  folders.push_back(".");
  loadDotEnvFrom(folders);
}

}  // namespace config
