#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/message_box.h"

namespace {

// Sets or clears an environment variable for one test, restoring it after.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(MessageBoxTest, WithoutDisplayNothingIsShown) {
  EnvGuard d("DISPLAY"), w("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_FALSE(platform::ShowErrorMessage("title", "text"));
}

TEST(MessageBoxTest, WithoutDialogToolNothingIsShown) {
  EnvGuard d("DISPLAY"), p("PATH");
  setenv("DISPLAY", ":99", 1);
  setenv("PATH", "/nonexistent-wk-path", 1);
  EXPECT_FALSE(platform::ShowErrorMessage("title", std::string("a\0b", 3)));
}

TEST(FilesTest, JoinPathCleans) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"./data", "wanderkin.log", "data/wanderkin.log"},
      {"/var/lib/wk/", "wanderkin.log", "/var/lib/wk/wanderkin.log"},
      {"", "wanderkin.log", "wanderkin.log"},
      {"/a/b/../c", "x", "/a/c/x"},
      {"rel", "sub/x", "rel/sub/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::JoinPath(c.dir, c.name), c.want) << c.dir;
}

TEST(FilesTest, MakeDirsMakesParentsWithMode) {
  auto root = std::filesystem::temp_directory_path() / ("wk-platform-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  mode_t old = umask(022);
  std::string deep = (root / "a" / "b" / "c").string();
  ASSERT_TRUE(platform::MakeDirs(deep, 0755).has_value());
  ASSERT_TRUE(platform::MakeDirs(deep + "/", 0755).has_value()) << "existing folder is fine";
  struct stat st {};
  ASSERT_EQ(stat((root / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  umask(old);

  std::string file = (root / "file").string();
  FILE* f = fopen(file.c_str(), "w");
  fclose(f);
  auto under = platform::MakeDirs(file + "/x", 0755);
  ASSERT_FALSE(under.has_value());
  // The failing step is named: the plain file in the way.
  EXPECT_EQ(under.error().Text(), "mkdir " + file + ": not a directory");
  std::filesystem::remove_all(root);
}

}  // namespace
