// The process-wide JSON-lines logger. One record per line:
//   {"time":"2026-12-15T03:22:40.123456789+01:00","level":"INFO","msg":"...",<fields in call order>}
// Records go to standard output and, once startLogging has opened it, to
// wanderkin.log in the data folder. Debug records are discarded.
//
//   logging::Info("request", {{"method", method}, {"status", 200}, {"duration", elapsed}});
//
// Thread-safe: each record is formatted on the caller's thread and written as
// one whole line per output.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace logging {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// A field's value. It holds views of the caller's data, so build fields only
// inside the log call's own expression, never keep them.
class Value {
 public:
  enum class Kind : std::uint8_t { kString, kInt, kUint, kDouble, kBool, kError, kDuration };

  Value(std::string_view s) : kind_(Kind::kString), str_(s) {}
  Value(const std::string& s) : kind_(Kind::kString), str_(s) {}
  Value(const char* s) : kind_(Kind::kString), str_(s ? std::string_view(s) : std::string_view()) {}
  Value(bool b) : kind_(Kind::kBool), bool_(b) {}
  template <std::signed_integral T>
  Value(T v) : kind_(Kind::kInt), int_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : kind_(Kind::kUint), uint_(v) {}
  template <std::floating_point T>
  Value(T v) : kind_(Kind::kDouble), double_(static_cast<double>(v)) {}
  // Written as the error's full text.
  Value(const core::Error& e) : kind_(Kind::kError), error_(&e) {}
  // Written as text in the familiar short form: "850µs", "1.52ms", "2.003s", "1m30s".
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kDuration), int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  std::int64_t asInt() const { return int_; }
  std::uint64_t asUint() const { return uint_; }
  double asDouble() const { return double_; }
  bool asBool() const { return bool_; }
  const core::Error& asError() const { return *error_; }

 private:
  Kind kind_;
  std::string_view str_;
  union {
    std::int64_t int_;
    std::uint64_t uint_;
    double double_;
    bool bool_;
    const core::Error* error_;
  };
};

struct Field {
  Field(std::string_view k, Value v) : key(k), value(v) {}
  std::string_view key;
  Value value;
};

bool Enabled(Level level);
void Log(Level level, std::string_view msg, std::span<const Field> fields = {});

inline void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) {
  if (Enabled(Level::kDebug)) Log(Level::kDebug, msg, {fields.begin(), fields.size()});
}
inline void Info(std::string_view msg, std::initializer_list<Field> fields = {}) {
  Log(Level::kInfo, msg, {fields.begin(), fields.size()});
}
inline void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) {
  Log(Level::kWarn, msg, {fields.begin(), fields.size()});
}
inline void Error(std::string_view msg, std::initializer_list<Field> fields = {}) {
  Log(Level::kError, msg, {fields.begin(), fields.size()});
}

// Path of the log file in `dataDir`: dataDir joined with "wanderkin.log".
std::string logPath(std::string_view dataDir);

struct LogOutputs {
  std::string path;            // the log file's path, empty when it could not be opened
  std::function<void()> close; // closes that file; does nothing without one
};

// Makes the data folder (rwxr-xr-x, with parents) and appends to wanderkin.log
// in it (created rw-------). When either fails, records go to standard output
// only; that is no error. Replaces the outputs of an earlier call.
LogOutputs startLogging(const std::string& dataDir);

// Duration text as above; exposed for callers that put durations in messages.
std::string DurationText(std::chrono::nanoseconds d);

// Test seam: while alive, collects every record line (without its "\n").
// By default the normal outputs are muted meanwhile; pass true to keep them.
// Captures nest: the newest one receives the records.
class ScopedCapture {
 public:
  explicit ScopedCapture(bool alsoToOutputs = false);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<std::string> Lines() const;
  void Clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State> previous_;
};

}  // namespace logging
