// The desktop program as its owner meets it, on a virtual X server: the
// settings page binds the installation at a scripted hub, saves a custom
// URL and switches start on boot, and a stop signal takes the tray's quit
// path to a clean exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scripted_service.h"
#include "support/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clicks through the page as a person would and reports each step.
constexpr std::string_view kPageScript = R"JS((async () => {
  const report = (step, data) =>
    window.webkit.messageHandlers.wanderkinReport.postMessage(JSON.stringify({ step, data }));
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test) => {
    for (const end = Date.now() + 30000; Date.now() < end; await sleep(100)) {
      const v = test();
      if (v) return v;
    }
    throw new Error("timed out waiting for " + what + "; page: " + document.body.innerText);
  };
  try {
    await until("the unbound state", () => !$("account-unbound").hidden);
    $("sign-in").click();
    const code = await until("the user code", () => $("user-code").textContent);
    const url = $("verification-url").value;
    const bound = await until("the binding", () => /Bound as \S+/.exec(document.body.innerText));
    await until("the bound state", () => !$("account-bound").hidden);
    report("bound", { code, url, bound: bound[0], owner: $("owner-email").textContent });

    $("custom-url").value = "  https://trips.example.test  ";
    $("save-custom").click();
    report("custom", await until("the save", () => /Saved|rror/.exec($("custom-message").textContent)?.input));

    $("autostart").click();
    report("autostart on", await until("enabled", () => /Enabled|rror|ail/.exec($("autostart-message").textContent)?.input));
    await sleep(1500);  // the test looks at the entry meanwhile
    $("autostart").click();
    report("autostart off", await until("disabled", () => /Disabled|rror|ail/.exec($("autostart-message").textContent)?.input));
    report("done", { checked: $("autostart").checked });
  } catch (e) {
    report("failed", String(e && e.message || e));
  }
})())JS";

// A stored setting, read with the sqlite3 tool after the program ended.
std::string storedSetting(const fs::path& db, std::string_view key) {
  // -readonly opens the database without writing to it; the query prints one value per line.
  std::string command = "sqlite3 -readonly '" + db.string() + "' \"select value from app_settings where key = '" +
                        std::string(key) + "'\"";
  FILE* p = popen(command.c_str(), "r");
  // Returned text that matches no expected value, so the comparison fails with it as the message.
  if (!p) return "(sqlite3 did not run)";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A file that cannot be opened gives an empty string, as opened.txt does before anything is
// opened.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the test is skipped, unless DisplayRequired says it must run, in which
    // case it fails.
    if (!display_.Ok()) {
      if (testsupport::DisplayRequired()) FAIL() << display_.Why();
      GTEST_SKIP() << display_.Why();
    }
    ASSERT_TRUE(hub_.Ok());
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char name[] = "/tmp/wk-desktop-XXXXXX";
    dir_ = mkdtemp(name);
    for (auto sub : {"data", "config", "runtime", "share/applications"}) fs::create_directories(dir_ / sub);
    // The runtime directory is limited to its owner, as the XDG Base Directory specification
    // requires of XDG_RUNTIME_DIR.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    // The "browser" records what it is asked to open.
    std::ofstream(dir_ / "share/applications/wk-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        << "Exec=/bin/sh -c 'echo \"$0\" >> " << (dir_ / "opened.txt").string() << "' %u\n";
    // Making the test entry the default for http and https sends any opened URL to a shell that
    // appends it to opened.txt; "$0" there is the %u URL.
    std::ofstream(dir_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=wk-test-browser.desktop\n"
        << "x-scheme-handler/https=wk-test-browser.desktop\n";
    // The program is given this path through WANDERKIN_DESKTOP_TEST_SCRIPT.
    std::ofstream(dir_ / "page.js") << kPageScript;
  }
  void TearDown() override {
    // A program still running is killed and reaped so no child outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The directory is kept after a failure so its console and database can be inspected.
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  void Start() {
    console_ = dir_ / "console.txt";
    // The child sees only these variables; HOME and the XDG directories point into the temporary
    // directory, so settings and the autostart entry land there.
    std::vector<std::string> env = {
        "HOME=" + dir_.string(),
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + display_.Name(),
        "DATA_DIR=" + (dir_ / "data").string(),
        "HUB_URL=" + hub_.BaseURL(),
        "BIND_ADDR=127.0.0.1",
        "PORT=0",
        "WANDERKIN_DISABLE_TUNNEL=1",
        "WANDERKIN_SKIP_IDENTITY_BIND=1",
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
        "XDG_DATA_HOME=" + (dir_ / "share").string(),
        "NO_AT_BRIDGE=1",
        "WANDERKIN_DESKTOP_TEST_SCRIPT=" + (dir_ / "page.js").string(),
    };
    // posix_spawn needs a null-terminated array of char*; the pointers go into `env`, which
    // outlives the spawn call.
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string program = DESKTOP_BINARY;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the truncated console file and standard error is joined to it, so
    // Report sees the program's whole output.
    posix_spawn_file_actions_addopen(&actions, 1, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // addchdir_np is a glibc extension, not POSIX.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The data of the page's report of `step`, waiting for it; a "failed"
  // report or the program's end fails the test.
  boost::json::value Report(std::string_view step, std::chrono::seconds within = 60s) {
    // The whole console is parsed again on every pass, so a step reported before this call is
    // still found; lines without the 14-character prefix are the program's own logs.
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
      std::istringstream lines(slurp(console_));
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("desktop-test: ")) continue;
        auto r = boost::json::parse(line.substr(14)).as_object();
        const auto* kind = r["step"].if_string();
        if (!kind) continue;
        // A "failed" report ends the wait at once rather than running out the timeout.
        if (*kind == "failed") {
          ADD_FAILURE() << "the page: " << r["data"].as_string();
          return nullptr;
        }
        if (*kind == step) return r["data"];
      }
      // Resetting pid_ after reaping keeps TearDown from signalling a process already gone.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "the program ended; its console:\n" << slurp(console_);
        return nullptr;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no report \"" << step << "\"; console:\n" << slurp(console_);
    return nullptr;
  }

  testsupport::VirtualDisplay display_;
  testsupport::ScriptedService hub_;
  fs::path dir_;
  fs::path console_;
  pid_t pid_ = -1;
};

TEST_F(DesktopProgram, BindsSavesSwitchesStartOnBootAndQuitsOnSignal) {
  // The hub answers the start call with the codes, the first poll with pending (times = 1) and
  // later polls with bound, so exactly two polls are expected.
  hub_.Answer({.method = "POST",
               .path = "/api/device-auth/start",
               .body = R"({"device_code":"device-code-e2e","user_code":"WXYZ-9876",)"
                       R"("verification_uri":"https://hub.test/device","expires_in":600,"interval":5})"});
  hub_.Answer({.method = "POST", .path = "/api/device-auth/poll", .body = R"({"status":"authorization_pending"})", .times = 1});
  hub_.Answer({.method = "POST",
               .path = "/api/device-auth/poll",
               .body = R"({"status":"bound","owner_email":"owner@example.test","backend_token":"tok-e2e"})"});
  Start();

  // Report returns null after a failure, hence the check before reading fields.
  auto bound = Report("bound");
  ASSERT_FALSE(bound.is_null());
  EXPECT_EQ(bound.at("code"), "WXYZ-9876");
  EXPECT_EQ(bound.at("url"), "https://hub.test/device");
  EXPECT_EQ(bound.at("bound"), "Bound as owner@example.test");
  EXPECT_EQ(bound.at("owner"), "owner@example.test");
  EXPECT_EQ(hub_.Received("/api/device-auth/poll").size(), 2u) << "pending once, then bound";
  // The verification page went to the browser.
  EXPECT_NE(slurp(dir_ / "opened.txt").find("https://hub.test/device"), std::string::npos);

  EXPECT_EQ(Report("custom"), "Saved");

  // The entry lies under XDG_CONFIG_HOME, which Start pointed at dir_/config.
  auto entry = dir_ / "config/autostart/wanderkin.desktop";
  EXPECT_EQ(Report("autostart on"), "Enabled");
  std::string text = slurp(entry);
  // The Exec line must quote the binary's canonical path and pass --minimized.
  EXPECT_NE(text.find("\nExec=\"" + fs::canonical(DESKTOP_BINARY).string() + "\" --minimized\n"), std::string::npos)
      << text;
  EXPECT_EQ(Report("autostart off"), "Disabled");
  auto done = Report("done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done.at("checked"), false);
  EXPECT_FALSE(fs::exists(entry));

  fs::create_directories(ARTIFACTS_DIR);
  EXPECT_TRUE(display_.Screenshot(std::string(ARTIFACTS_DIR) + "/desktop_e2e.png")) << "no screenshot";

  // SIGTERM takes the tray's quit path: quitting set, the window closes,
  // the shut-down hook runs, exit status 0.
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = -1;
  // Polls for up to 15 seconds without blocking, so a program that ignores the signal fails the
  // test instead of hanging it.
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(pid_, -1) << "still running after SIGTERM; console:\n" << slurp(console_);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << slurp(console_);
  EXPECT_NE(slurp(console_).find(R"("msg":"wanderkin stopping","signal":"SIGTERM")"), std::string::npos);

  // What the page did is kept: the binding and the trimmed custom URL.
  auto db = dir_ / "data/wanderkin.db";
  EXPECT_EQ(storedSetting(db, "identity_owner_email"), "owner@example.test");
  EXPECT_EQ(storedSetting(db, "identity_backend_token"), "tok-e2e");
  EXPECT_EQ(storedSetting(db, "connect_custom_url"), "https://trips.example.test");
}

}  // namespace
