// Cookies: reading the Cookie header and writing Set-Cookie.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  // Set-Cookie Expires; absent means a session cookie.
  std::optional<std::chrono::system_clock::time_point> expires;
  // Max-Age in seconds; negative writes "Max-Age=0" (delete now).
  std::optional<long long> maxAge;
  bool secure = false;
  bool httpOnly = false;
  std::string sameSite;  // "Lax", "Strict", "None" or empty
};

// The Set-Cookie header value.
std::string FormatSetCookie(const Cookie& cookie);

// The value of one cookie in a Cookie request header.
std::optional<std::string> FindCookie(std::string_view header, std::string_view name);

}  // namespace http
