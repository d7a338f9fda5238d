#include "service/map_links.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace service {
namespace {

constexpr auto npos = std::string_view::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as the patterns mean it: blank, tab, line feed, form feed, carriage return.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The end of a decimal "-?<digits>.<digits>" starting at s[i], or npos.
size_t decimalEnd(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '-') ++i;
  size_t whole = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == whole || i >= s.size() || s[i] != '.') return npos;
  size_t fraction = ++i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i == fraction ? npos : i;
}

std::optional<double> decimal(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The first "<prefix><lat><separator><lng>" in `s`. Each digit run follows
// one prefix or one separator, so the scan reads `s` about once.
std::optional<MapPosition> findPosition(std::string_view s, std::string_view prefix, std::string_view separator) {
  for (size_t at = s.find(prefix); at != npos; at = s.find(prefix, at + 1)) {
    size_t latAt = at + prefix.size(), latEnd = decimalEnd(s, latAt);
    if (latEnd == npos || s.compare(latEnd, separator.size(), separator) != 0) continue;
    size_t lngAt = latEnd + separator.size(), lngEnd = decimalEnd(s, lngAt);
    if (lngEnd == npos) continue;
    auto lat = decimal(s.substr(latAt, latEnd - latAt)), lng = decimal(s.substr(lngAt, lngEnd - lngAt));
    if (lat && lng) return MapPosition{*lat, *lng};
  }
  return std::nullopt;
}

// %XX escapes decoded; nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = core::HexDigitValue(s[i + 1]), lo = core::HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The segment after the first "/maps/place/" that has one (up to "/" or "@").
std::optional<std::string> placeName(std::string_view url) {
  constexpr std::string_view kPlace = "/maps/place/";
  for (size_t at = url.find(kPlace); at != npos; at = url.find(kPlace, at + 1)) {
    size_t start = at + kPlace.size(), end = url.find_first_of("/@", start);
    std::string name(url.substr(start, end == npos ? npos : end - start));
    if (name.empty()) continue;
    for (char& c : name) {
      if (c == '+') c = ' ';
    }
    return pathUnescape(name).value_or(name);
  }
  return std::nullopt;
}

// Where a trailing "<blanks>-<blanks>Google<blanks>Map[s]" (the dash may be
// an en dash) starts in `t`, and where its dash is; npos when `t` has none.
// Read backward from the end, where each part can be cut in one way only.
std::pair<size_t, size_t> mapsSuffix(std::string_view t) {
  size_t e = t.size();
  if (t.ends_with("Maps")) {
    e -= 4;
  } else if (t.ends_with("Map")) {
    e -= 3;
  } else {
    return {npos, npos};
  }
  size_t w = e;
  while (w > 0 && isBlank(t[w - 1])) --w;
  if (w == e || w < 6 || t.substr(w - 6, 6) != "Google") return {npos, npos};
  e = w - 6;
  while (e > 0 && isBlank(t[e - 1])) --e;
  if (e >= 1 && t[e - 1] == '-') {
    e -= 1;
  } else if (e >= 3 && t.substr(e - 3, 3) == "\u2013") {
    e -= 3;
  } else {
    return {npos, npos};
  }
  size_t dash = e;
  while (e > 0 && isBlank(t[e - 1])) --e;
  return {e, dash};
}

// The first "<title>…</title>" with text in it, without a trailing
// " - Google Maps", trimmed; nullopt when there is none or nothing of a
// name is left.
std::optional<std::string> titleName(std::string_view page) {
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  for (size_t at = page.find(kOpen); at != npos; at = page.find(kOpen, at)) {
    size_t start = at + kOpen.size(), end = page.find('<', start);
    if (end == npos) return std::nullopt;
    at = end;
    if (end == start || page.compare(end, kClose.size(), kClose) != 0) continue;
    std::string_view text = page.substr(start, end - start);
    // The shortest text before the suffix, but never none.
    auto [suffix, dash] = mapsSuffix(text);
    size_t cut = std::max<size_t>(suffix, 1);
    if (suffix != npos && cut <= dash) text = text.substr(0, cut);
    std::string_view name = core::TrimSpace(text);
    for (std::string_view tail : {" - Google Maps", " - Google 地圖"}) {
      if (name.ends_with(tail)) name.remove_suffix(tail.size());
    }
    if (name.empty() || name == "Google Maps" || name == "Google 地圖") return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

MapLink ReadMapLink(std::string_view finalURL, std::string_view page) {
  MapLink out{.url = std::string(finalURL)};
  out.position = findPosition(finalURL, "!3d", "!4d");
  if (!out.position) out.position = findPosition(page, "!3d", "!4d");
  if (!out.position) out.position = findPosition(page, "APP_INITIALIZATION_STATE=[[[", ",");
  if (!out.position) out.position = findPosition(finalURL, "@", ",");
  out.name = placeName(finalURL);
  if (!out.name) out.name = titleName(page);
  return out;
}

core::Result<MapLink> ResolveMapLink(std::string_view url, const fetch::OutboundRule& rule,
                                     std::chrono::milliseconds timeout) {
  fetch::Request get{.url = std::string(url), .deadline = std::chrono::steady_clock::now() + timeout, .maxRedirects = 5};
  auto reply = fetch::Fetch(std::move(get), rule, kMapPageBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return ReadMapLink(reply->url, reply->body);
}

}  // namespace service
