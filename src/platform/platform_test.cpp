/*
 * Exercises the platform functions on a POSIX system: the error dialog, path joining and folder
 * creation, the start-on-boot entry under the XDG config folder, and starting detached programs.
 * Tests change process-wide environment variables, so each one builds an EnvGuard for the variable
 * before setting it, and the guard puts the old value back when the test ends. TempDir gives a
 * test a fresh folder of its own, and slurp reads back what the code under test wrote.
 */
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/message_box.h"

namespace {

// Sets or clears an environment variable for one test, restoring it after.
class EnvGuard {
 public:
  // Saves the current value before the test overwrites it.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  // Puts the saved value back with overwrite on, or removes the variable if it was unset at the
  // start.
  ~EnvGuard() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard, as string literals do.
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(MessageBoxTest, WithoutDisplayNothingIsShown) {
  EnvGuard d("DISPLAY"), w("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  // An empty WAYLAND_DISPLAY must count as no display, the same as an unset one.
  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_FALSE(platform::ShowErrorMessage("title", "text"));
}

TEST(MessageBoxTest, WithoutDialogToolNothingIsShown) {
  EnvGuard d("DISPLAY"), p("PATH");
  // A display is claimed but PATH holds no dialog tool, so the call must return false rather than
  // block. The 3-byte text with a NUL inside must not change that.
  setenv("DISPLAY", ":99", 1);
  setenv("PATH", "/nonexistent-wk-path", 1);
  EXPECT_FALSE(platform::ShowErrorMessage("title", std::string("a\0b", 3)));
}

// The cases cover a leading "./" that is dropped, a trailing slash that is not doubled, an empty
// dir that gives the bare name, ".." resolved in the text (/a/b/../c becomes /a/c), and a name
// that holds its own separator.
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
  // The pid in the name keeps parallel runs apart, and remove_all clears anything left by an
  // earlier run.
  auto root = std::filesystem::temp_directory_path() / ("wk-platform-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  // With umask 022 the asked-for 0755 comes out unchanged, whatever the runner's umask is. It is
  // restored at the end.
  mode_t old = umask(022);
  std::string deep = (root / "a" / "b" / "c").string();
  ASSERT_TRUE(platform::MakeDirs(deep, 0755).has_value());
  ASSERT_TRUE(platform::MakeDirs(deep + "/", 0755).has_value()) << "existing folder is fine";
  struct stat st {};
  // The intermediate folder "a" is checked too, so parents must also get the mode.
  ASSERT_EQ(stat((root / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  umask(old);

  // A plain file where a parent folder should be must make MakeDirs fail with ENOTDIR.
  std::string file = (root / "file").string();
  FILE* f = fopen(file.c_str(), "w");
  fclose(f);
  auto under = platform::MakeDirs(file + "/x", 0755);
  ASSERT_FALSE(under.has_value());
  // The failing step is named: the plain file in the way.
  EXPECT_EQ(under.error().Text(), "mkdir " + file + ": not a directory");
  std::filesystem::remove_all(root);
}

// A folder of its own under the temporary folder, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array and not a
    // literal.
    char name[] = "/tmp/wk-platform-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AutoStartTest, OnWritesOneOwnerOnlyEntryAndOffRemovesIt) {
  TempDir home;
  EnvGuard x("XDG_CONFIG_HOME");
  // Points the config folder into the temporary folder, so the user's real autostart folder is
  // never touched.
  setenv("XDG_CONFIG_HOME", (home.path / "cfg").c_str(), 1);
  auto entry = home.path / "cfg" / "autostart" / "wanderkin.desktop";
  auto program = platform::ExecutablePath();
  ASSERT_TRUE(program) << program.error().Text();

  EXPECT_FALSE(platform::GetAutoStart());
  ASSERT_TRUE(platform::SetAutoStart(false)) << "off while off is no error";
  // Turning it on twice checks that a repeat replaces the entry and does not add a second one.
  for (int i = 0; i < 2; ++i) {
    auto on = platform::SetAutoStart(true);
    ASSERT_TRUE(on) << on.error().Text();
  }
  EXPECT_TRUE(platform::GetAutoStart());
  std::string text = slurp(entry);
  EXPECT_NE(text.find("\nExec=\"" + *program + "\" --minimized\n"), std::string::npos) << text;
  // The first and last "Exec=" sit at the same place only when there is exactly one.
  EXPECT_EQ(text.find("Exec="), text.rfind("Exec=")) << "one entry";
  struct stat st {};
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the entry is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(platform::SetAutoStart(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(platform::GetAutoStart());
}

TEST(AutoStartTest, FailuresSayWhichStepFailed) {
  TempDir home;
  EnvGuard x("XDG_CONFIG_HOME"), h("HOME");
  // A relative XDG_CONFIG_HOME does not count: HOME/.config is used.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", home.path.c_str(), 1);
  ASSERT_TRUE(platform::SetAutoStart(true));
  EXPECT_TRUE(std::filesystem::exists(home.path / ".config" / "autostart" / "wanderkin.desktop"));

  // A file where the folder should be.
  std::ofstream(home.path / "blocked").put('x');
  setenv("XDG_CONFIG_HOME", (home.path / "blocked").c_str(), 1);
  auto on = platform::SetAutoStart(true);
  ASSERT_FALSE(on);
  EXPECT_TRUE(on.error().Text().starts_with("failed to open start-on-boot settings: ")) << on.error().Text();
  EXPECT_FALSE(platform::GetAutoStart());

  // Root ignores folder permissions, so the read-only case could not fail there.
  if (geteuid() != 0) {  // root writes anywhere
    auto readOnly = home.path / "ro";
    std::filesystem::create_directories(readOnly / "autostart");
    // With 0500 the folder can be listed but not written, which makes the write step fail.
    chmod((readOnly / "autostart").c_str(), 0500);
    setenv("XDG_CONFIG_HOME", readOnly.c_str(), 1);
    auto written = platform::SetAutoStart(true);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Text().starts_with("failed to write start-on-boot setting: ")) << written.error().Text();
    // Write access is given back so TempDir can remove the folder's contents.
    chmod((readOnly / "autostart").c_str(), 0700);
  }
}

TEST(ProcessTest, DetachedChildRunsAloneAndIsReaped) {
  TempDir dir;
  auto out = dir.path / "out";
  // An open descriptor of ours (without close-on-exec) that the child must not get.
  int file = open((dir.path / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  // F_DUPFD returns the lowest free descriptor at 20 or above. Any descriptor of 20 or more that
  // the child lists must therefore be this one.
  int ours = fcntl(file, F_DUPFD, 20);
  close(file);
  ASSERT_GE(ours, 20);
  // Under sh -c the word after the script becomes $0, so "two words" shows whether arguments
  // arrive whole. Writing to .tmp and then renaming makes the output appear only once it is
  // complete.
  std::string script = "{ echo \"$0 sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$\"; ls /proc/$$/fd; } > " +
                       out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string();
  auto started = platform::StartDetached("/bin/sh", {"-c", script, "two words"});
  ASSERT_TRUE(started) << started.error().Text();
  // Waits up to 200 × 25 ms, that is 5 seconds, for the child.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string text = slurp(out);
  close(ours);
  ASSERT_FALSE(text.empty());
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  // Arguments arrive whole; the child leads a session of its own.
  ASSERT_TRUE(first.starts_with("two words sid=")) << first;
  auto pid = first.substr(first.find("pid=") + 4);
  // A session leader's sid equals its pid. The trailing space stops pid 12 from matching sid=123.
  EXPECT_NE(first.find("sid=" + pid + " "), std::string::npos) << first;
  // None of ours (the shell and ls keep a few low ones of their own).
  for (std::string fd; std::getline(lines, fd);) EXPECT_LT(std::stoi(fd), 20) << text;

  // Reaped: no zombie child left behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // This lists the children of the main thread, whose id equals the pid. The child's pid must be
  // gone from it once the child has been reaped.
  std::string zombies = slurp("/proc/self/task/" + std::to_string(getpid()) + "/children");
  EXPECT_EQ(zombies.find(pid), std::string::npos) << "still a child: " << zombies;

  // A missing program must fail at once, with the system's "no such file" text.
  auto missing = platform::StartDetached((dir.path / "nope").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no such file"), std::string::npos) << missing.error().Text();
}

}  // namespace
