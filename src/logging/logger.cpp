/*
 * Writes each log record as one line to standard output, the log file or a test capture. Log
 * formats the record into a thread-local buffer before taking any lock. emit then writes it under
 * the single Sinks mutex to the newest capture and, unless that capture mutes them, to the
 * outputs. startLogging swaps the file output under the same mutex, and each ScopedCapture pushes
 * itself over the previous capture and restores it when destroyed.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "logging/record.h"
#include "platform/files.h"

namespace logging {

// Shared between the capture object and the sinks, and touched only under the sinks' mutex.
struct ScopedCapture::State {
  std::vector<std::string> lines;
  bool alsoToOutputs = false;
};

namespace {

constexpr mode_t kDataDirMode = 0700;  // it holds secrets: owner only
constexpr mode_t kLogFileMode = 0600;
constexpr size_t kKeepBufferBytes = 64 * 1024;

struct LogFile {
  int fd = -1;
  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The outputs. The mutex makes each record one uninterrupted line on every
// output; records are formatted before it is taken.
struct Sinks {
  std::mutex mu;
  std::shared_ptr<LogFile> file;
  std::shared_ptr<ScopedCapture::State> capture;
};

// Never destroyed: threads may still log while static objects are torn down.
Sinks& sinks() {
  static Sinks* const s = new Sinks;
  return *s;
}

void emit(std::string_view line) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  if (s.capture) {
    // Drops the record's final newline, so captured lines hold the record text alone.
    s.capture->lines.emplace_back(line.substr(0, line.size() - 1));
    if (!s.capture->alsoToOutputs) return;
  }
  platform::WriteAll(STDOUT_FILENO, line);
  // A closed file has fd -1 and is skipped, so records after close go to standard output only.
  if (s.file && s.file->fd >= 0) platform::WriteAll(s.file->fd, line);
}

}  // namespace

bool Enabled(Level level) { return level >= Level::kInfo; }

void Log(Level level, std::string_view msg, std::span<const Field> fields) {
  if (!Enabled(level)) return;
  thread_local fmt::memory_buffer buf;
  buf.clear();
  detail::appendRecord(buf, std::chrono::system_clock::now(), level, msg, fields);
  emit({buf.data(), buf.size()});
  // Don't let one huge record pin its memory for the thread's lifetime.
  if (buf.capacity() > kKeepBufferBytes) buf = fmt::memory_buffer();
}

std::string logPath(std::string_view dataDir) { return platform::JoinPath(dataDir, "wanderkin.log"); }

LogOutputs startLogging(const std::string& dataDir) {
  LogOutputs out{"", [] {}};
  std::shared_ptr<LogFile> file;
  if (platform::MakeDirs(dataDir, kDataDirMode)) {
    std::string path = logPath(dataDir);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
      file = std::make_shared<LogFile>();
      file->fd = fd;
      out.path = path;
      // Resets the sink only while it still holds this file, so a close after a later startLogging
      // leaves the newer file in place; fd becomes -1 so a second close does nothing.
      out.close = [file] {
        Sinks& s = sinks();
        std::lock_guard lock(s.mu);
        if (s.file == file) s.file.reset();
        if (file->fd >= 0) {
          ::close(file->fd);
          file->fd = -1;
        }
      };
    }
  }
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  // A failed open stores null here, which also removes any file output from an earlier call.
  s.file = std::move(file);
  return out;
}

std::string DurationText(std::chrono::nanoseconds d) {
  fmt::memory_buffer buf;
  detail::appendDuration(buf, d.count());
  return fmt::to_string(buf);
}

ScopedCapture::ScopedCapture(bool alsoToOutputs) : state_(std::make_shared<State>()) {
  state_->alsoToOutputs = alsoToOutputs;
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  // The destructor restores previous_, so captures must end in reverse order of creation.
  previous_ = std::exchange(s.capture, state_);
}

ScopedCapture::~ScopedCapture() {
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  s.capture = std::move(previous_);
}

std::vector<std::string> ScopedCapture::Lines() const {
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  return state_->lines;
}

void ScopedCapture::Clear() {
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  state_->lines.clear();
}

}  // namespace logging
