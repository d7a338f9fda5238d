/*
 * Builds Set-Cookie header values from a Cookie and finds one named value in a Cookie request
 * header. FormatSetCookie writes name=value and then appends each attribute, in a fixed order,
 * only when its field is set. FindCookie walks the header one semicolon-separated pair at a time,
 * trimming spaces and tabs with the local helper.
 */
#include "http/cookie.h"

#include <fmt/format.h>

#include <ctime>

namespace http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Uses gmtime_r so the date is in UTC, which matches the literal GMT suffix.
std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string FormatSetCookie(const Cookie& c) {
  std::string out = fmt::format("{}={}", c.name, c.value);
  if (!c.path.empty()) out += "; path=" + c.path;
  if (!c.domain.empty()) out += "; domain=" + c.domain;
  if (c.expires) out += "; expires=" + httpDate(*c.expires);
  // Negative values are clamped, so maxAge -1 writes max-age=0.
  if (c.maxAge) out += fmt::format("; max-age={}", *c.maxAge < 0 ? 0 : *c.maxAge);
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; secure";
  if (!c.sameSite.empty()) out += "; SameSite=" + c.sameSite;
  return out;
}

std::optional<std::string> FindCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    // The header advances before either continue below, so a bad pair is skipped instead of being
    // read again forever.
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // The trimmed name must match whole, so "ab=1" never matches b, and the first matching pair
    // wins.
    if (trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = trim(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace http
