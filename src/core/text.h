// Text helpers shared across modules: UTF-8 sequences, Unicode white space,
// and JSON string literals with the house escaping.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not
// one (truncated, overlong, a surrogate or beyond U+10FFFF).
std::size_t Utf8Length(std::string_view s, std::size_t i);

// `s` without leading and trailing white space as Unicode defines it
// (ASCII space and controls \t..\r, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// Unicode code points in valid UTF-8 text (bytes that start a character).
std::size_t CodePoints(std::string_view s);

// The first `n` characters of `s`, never cutting one in two (a byte that
// starts no valid sequence counts as one character).
std::string_view FirstChars(std::string_view s, std::size_t n);

// `s` for a URL: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~)
// and those in `alsoKept` as %XX with upper-case hex digits.
std::string PercentEncode(std::string_view s, std::string_view alsoKept = {});

// ASCII-only case folding: protocol names, headers, SQL keywords.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Whether a and b are equal when ASCII letters are folded to lower case.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}
// The value of a hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Calls f(segment) for each non-empty "/"-separated segment of a path.
template <class F>
void ForEachPathSegment(std::string_view path, F&& f) {
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    f(path.substr(i, end - i));
    i = end;
  }
}

namespace detail {
// ASCII bytes a JSON string carries unchanged under the house escaping.
inline constexpr auto kJSONPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();
}  // namespace detail

// Appends `s` as a JSON string literal. Escapes quotes, backslashes and
// control characters, "<", ">" and "&" (so the text is safe inside HTML),
// U+2028 and U+2029 (line ends in JavaScript); invalid UTF-8 becomes \ufffd.
// Runs of plain text are copied in one piece. `Out` is any byte buffer with
// push_back(char) and append(const char*, const char*).
template <class Out>
void AppendJSONString(Out& out, std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  auto put = [&](std::string_view t) { out.append(t.data(), t.data() + t.size()); };
  out.push_back('"');
  std::size_t start = 0, i = 0;
  auto flush = [&] { out.append(s.data() + start, s.data() + i); };
  while (i < s.size()) {
    while (i < s.size() && detail::kJSONPlain[static_cast<unsigned char>(s[i])]) ++i;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, esc + 6);
        }
      }
      start = ++i;
      continue;
    }
    std::size_t len = Utf8Length(s, i);
    if (len == 0) {
      flush();
      put("\\ufffd");
      start = ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      put(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

}  // namespace core
