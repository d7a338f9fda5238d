/*
 * Tests the JSON-lines logger from end to end: record layout and field order, level filtering,
 * JSON string escaping, duration and local-time text, and startup of the file and standard-output
 * outputs. Most record tests collect lines with logging::ScopedCapture. They compare the text
 * after the msg key exactly and parse whole lines with Boost.JSON to check key order and validity.
 * Helpers point real descriptors at files and make temporary folders, so startLogging and the
 * fatal dialog are judged by what actually reaches stdout, stderr and disk. The time tests change
 * TZ and restore it in TearDown, because local-time formatting reads the process zone.
 */
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logging/fatal.h"
#include "core/text.h"
#include "logging/logger.h"
#include "logging/record.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns exactly the text the shared encoder appends for one string, surrounding quotes included,
// so each escaping case can be compared whole.
std::string jsonString(std::string_view s) {
  fmt::memory_buffer buf;
  core::AppendJSONString(buf, s);
  return fmt::to_string(buf);
}

// Returns the record's time text on its own. appendTime caches the formatted second per thread,
// which the time test has to work around.
std::string timeText(std::chrono::system_clock::time_point t) {
  fmt::memory_buffer buf;
  logging::detail::appendTime(buf, t);
  return fmt::to_string(buf);
}

// Points a standard descriptor at a file for the life of the guard.
class FdRedirect {
 public:
  // A duplicate of the original target is taken before anything changes, so the destructor can put
  // it back. The file is truncated, so each guard starts from an empty file. The temporary
  // descriptor is closed once dup2 has made fd_ refer to the same file.
  FdRedirect(int fd, const std::string& path) : fd_(fd), saved_(dup(fd)) {
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, fd_);
    close(f);
  }
  // Puts the saved target back over fd_, so output after the guard's scope goes where it went
  // before.
  ~FdRedirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  // fd_ is the descriptor being redirected; saved_ is the duplicate of its original target.
  int fd_, saved_;
};

// Creates a fresh folder under /tmp with mkdtemp, and removes it with everything inside when
// destroyed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/wk-logging-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a file as lines with their newline characters removed; a file that cannot be opened yields
// an empty vector.
std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything after the msg key: the caller's fields exactly as written.
std::string afterMsg(const std::string& line) {
  // Skips time and level, whose text depends on the clock and the zone, so the rest of the line
  // can be compared exactly.
  auto at = line.find("\"msg\":");
  return line.substr(at);
}

// Writes one record holding every value kind: owned and viewed strings, signed ints, the largest
// uint64, doubles, a bool, a duration and a wrapped error. The expected text shows 1520us written
// as "1.52ms", 2.0 written as 2, and the error written as its joined text "open db: disk full".
TEST(RecordTest, FieldsFollowTimeLevelMsgInCallOrder) {
  logging::ScopedCapture capture;
  core::Error err = core::Error::Wrap("open db", core::Error("disk full"));
  std::string owned = "GET";
  logging::Info("request", {{"method", owned},
                            {"path", std::string_view("/api/trips")},
                            {"status", 200},
                            {"duration", 1520us},
                            {"ip", "127.0.0.1"},
                            {"neg", -7},
                            {"big", UINT64_MAX},
                            {"ratio", 1.5},
                            {"whole", 2.0},
                            {"ok", true},
                            {"error", err}});
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(afterMsg(lines[0]),
            R"("msg":"request","method":"GET","path":"/api/trips","status":200,"duration":"1.52ms",)"
            R"("ip":"127.0.0.1","neg":-7,"big":18446744073709551615,"ratio":1.5,"whole":2,"ok":true,)"
            R"("error":"open db: disk full"})");

  // Parsing proves the line is valid JSON. boost::json::object keeps keys in insertion order, so
  // the order read back here is the order the record wrote.
  auto obj = boost::json::parse(lines[0]).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : obj) keys.emplace_back(kv.key());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "time");
  EXPECT_EQ(keys[1], "level");
  EXPECT_EQ(keys[2], "msg");
  EXPECT_EQ(obj["level"], "INFO");
}

// Expects Debug to be dropped inside a capture, and the other three levels to appear in call order
// with upper-case names.
TEST(RecordTest, LevelsAndDebugDiscarded) {
  logging::ScopedCapture capture;
  logging::Debug("hidden");
  logging::Info("i");
  logging::Warn("w");
  logging::Error("e");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* want[] = {"INFO", "WARN", "ERROR"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(boost::json::parse(lines[i]).at("level"), want[i]);
}

// JSON has no form for NaN or infinity, so the record is expected to write them as strings;
// -HUGE_VAL is negative infinity and is expected as "-Inf".
TEST(RecordTest, NonFiniteNumbersStayValidJSON) {
  logging::ScopedCapture capture;
  logging::Info("x", {{"nan", std::nan("")}, {"inf", -HUGE_VAL}});
  EXPECT_EQ(afterMsg(capture.Lines().at(0)), R"("msg":"x","nan":"NaN","inf":"-Inf"})");
}

TEST(RecordTest, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"bad\xFFtail", R"("bad\ufffdtail")"},
      {"\xC3", R"("\ufffd")"},                          // truncated sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},      // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    std::string got = jsonString(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_NO_THROW(boost::json::parse(got)) << got;
  }
}

// The cases straddle each unit boundary. Values below 1000ns are written in ns, below 1ms in µs
// and below 1s in ms. From one second up the text is hours, minutes and seconds, and zero minutes
// or seconds are kept once a larger unit appears, as in 60s giving "1m0s". INT64_MIN has no
// positive int64 counterpart but must still format.
TEST(RecordTest, DurationText) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1\u00b5s"},
      {850us, "850\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1520us, "1.52ms"},
      {1ms, "1ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2003ms, "2.003s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {-1520us, "-1.52ms"},
      {-90s, "-1m30s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
      {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::DurationText(c.in), c.want) << c.in.count();
  // Other duration types convert on the way in.
  logging::ScopedCapture capture;
  // A double-seconds duration and a minutes duration are converted to nanoseconds as the field is
  // built: 0.25s becomes "250ms" and 2min becomes "2m0s".
  logging::Info("d", {{"secs", std::chrono::duration<double>(0.25)}, {"mins", 2min}});
  EXPECT_EQ(afterMsg(capture.Lines().at(0)), R"("msg":"d","secs":"250ms","mins":"2m0s"})");
}

// Saves TZ before each test, then restores it or unsets it afterwards. tzset makes the C library
// reread the zone, both here and in useZone.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    // Without this tzset, later tests would keep the last zone a case selected.
    had_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Each zone is in POSIX TZ form with no daylight rule, so its offset is fixed, and POSIX signs run
// opposite to RFC 3339: CET-1 is +01:00, EST5 is -05:00 and IST-5:30 is +05:30. The fraction is
// expected to nine digits with trailing zeros dropped, so 120000ns becomes .00012, and a zero
// offset prints Z.
TEST_F(TimeTest, LocalRFC3339WithTrimmedNanoseconds) {
  // 2026-12-15T02:22:40Z; each case uses its own second because formatted
  // seconds are cached per thread.
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1797301360));
  using std::chrono::nanoseconds;
  struct Case {
    const char* tz;
    std::chrono::seconds plus;
    nanoseconds frac;
    const char* want;
  } cases[] = {
      {"UTC0", 0s, nanoseconds(123456789), "2026-12-15T02:22:40.123456789Z"},
      {"UTC0", 1s, nanoseconds(0), "2026-12-15T02:22:41Z"},
      {"CET-1", 2s, nanoseconds(100'000'000), "2026-12-15T03:22:42.1+01:00"},
      {"CET-1", 3s, nanoseconds(1), "2026-12-15T03:22:43.000000001+01:00"},
      {"EST5", 4s, nanoseconds(120'000), "2026-12-14T21:22:44.00012-05:00"},
      {"IST-5:30", 5s, nanoseconds(0), "2026-12-15T07:52:45+05:30"},
  };
  for (const auto& c : cases) {
    useZone(c.tz);
    // duration_cast keeps the fraction only to system_clock's resolution; the one-nanosecond case
    // relies on a nanosecond clock.
    auto t = base + c.plus + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.frac);
    EXPECT_EQ(timeText(t), c.want) << c.tz;
  }
}

// Checks that startLogging creates missing parent folders, and that it gives the log file mode
// 0600 and its folder 0700 even under umask 022, which would otherwise allow 0644 and 0755. It
// also checks that each record goes to both the file and the redirected stdout.
TEST(StartLoggingTest, WritesBothOutputsWithPrivateFile) {
  TempDir tmp;
  std::string dataDir = tmp.path() + "/nested/data";
  FdRedirect out(STDOUT_FILENO, tmp.path() + "/stdout.txt");
  mode_t old = umask(022);
  auto outputs = logging::startLogging(dataDir);
  umask(old);
  ASSERT_EQ(outputs.path, dataDir + "/wanderkin.log");

  struct stat st {};
  ASSERT_EQ(stat(outputs.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dataDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // it holds secrets, whatever the umask

  logging::Info("wanderkin starting", {{"data_dir", dataDir}, {"log", outputs.path}});
  // After close, records reach stdout only, so the file ends with one line and stdout with two.
  outputs.close();
  logging::Info("after close");
  outputs.close();  // a second close is harmless

  auto inFile = fileLines(outputs.path);
  ASSERT_EQ(inFile.size(), 1u);
  EXPECT_NE(inFile[0].find(R"("msg":"wanderkin starting","data_dir":")"), std::string::npos);
  auto onStdout = fileLines(tmp.path() + "/stdout.txt");
  ASSERT_EQ(onStdout.size(), 2u);
  EXPECT_EQ(onStdout[0], inFile[0]);

  // A restart appends; nothing is truncated.
  auto again = logging::startLogging(dataDir);
  // Starting again on the same folder appends, so the file now holds the first run's line plus
  // this one.
  logging::Info("second run");
  again.close();
  EXPECT_EQ(fileLines(outputs.path).size(), 2u);
}

// Eight threads write 500 records each, padded to about 700 bytes. Every line in both outputs must
// parse on its own, and each thread's i must run 0, 1, 2 and so on. A write split across lines, or
// reordered within one thread, breaks one of these checks.
TEST(StartLoggingTest, ConcurrentRecordsStayWholeLines) {
  TempDir tmp;
  FdRedirect out(STDOUT_FILENO, tmp.path() + "/stdout.txt");
  auto outputs = logging::startLogging(tmp.path());
  constexpr int kThreads = 8, kRecords = 500;
  // Long enough values that an interleaved write would show.
  std::string padding(700, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) logging::Info("concurrent", {{"thread", t}, {"i", i}, {"pad", padding}});
    });
  }
  for (auto& th : threads) th.join();
  outputs.close();

  for (const std::string& file : {outputs.path, tmp.path() + "/stdout.txt"}) {
    auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), size_t(kThreads * kRecords)) << file;
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
      auto obj = boost::json::parse(line).as_object();
      int t = static_cast<int>(obj["thread"].as_int64());
      // Each thread's records arrive in its own order.
      EXPECT_EQ(obj["i"].as_int64(), next[t]++);
    }
  }
}

// Tries three data folders that cannot hold the log: one below a regular file, one where the log's
// name is already a folder, and the empty path. Each must give an empty path yet keep logging to
// standard output, seen here through the capture.
TEST(StartLoggingTest, UnusableDataFolderFallsBackToStandardOutput) {
  TempDir tmp;
  std::string blocker = tmp.path() + "/file";
  std::ofstream(blocker) << "x";
  std::string logIsFolder = tmp.path() + "/dir";
  fs::create_directories(logIsFolder + "/wanderkin.log");

  for (const std::string& dataDir : {blocker + "/data", logIsFolder, std::string()}) {
    logging::ScopedCapture capture;
    auto outputs = logging::startLogging(dataDir);
    EXPECT_EQ(outputs.path, "") << dataDir;
    outputs.close();
    logging::Info("still logging");
    EXPECT_EQ(capture.Lines().size(), 1u);
  }
  // startupFailureText only builds a path, so it gives text even for a folder that was never
  // created.
  EXPECT_EQ(logging::startupFailureText(core::Error("database unavailable"), blocker + "/data"),
            "database unavailable\n\nThe full log is in:\n" + blocker + "/data/wanderkin.log");
}

// Expects the error text, a blank line, then the log path joined to the data folder: "./data"
// loses its leading ./, and a trailing slash is not doubled.
TEST(FatalTest, StartupFailureText) {
  auto err = core::Error::Wrap("database migration failed", core::Error("disk full"));
  EXPECT_EQ(logging::startupFailureText(err, "./data"),
            "database migration failed: disk full\n\nThe full log is in:\ndata/wanderkin.log");
  EXPECT_EQ(logging::startupFailureText(err, "/srv/wk/"),
            "database migration failed: disk full\n\nThe full log is in:\n/srv/wk/wanderkin.log");
}

// With both display variables unset, the fatal dialog is expected to write the title and the body,
// each followed by a newline, to stderr and then return.
TEST(FatalTest, DialogWithoutDisplayGoesToStandardErrorAndReturns) {
  TempDir tmp;
  std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  {
    // The inner scope ends the redirect and restores stderr before the file is read back.
    FdRedirect err(STDERR_FILENO, tmp.path() + "/stderr.txt");
    logging::showFatalDialog("Wanderkin failed to start", "boom\n\nThe full log is in:\n/x/wanderkin.log");
  }
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  std::ifstream in(tmp.path() + "/stderr.txt");
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "Wanderkin failed to start\nboom\n\nThe full log is in:\n/x/wanderkin.log\n");
}

}  // namespace
