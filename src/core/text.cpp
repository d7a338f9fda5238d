/*
 * Works on UTF-8 text byte by byte: checking sequence lengths, decoding sequences to test for
 * Unicode white space, trimming, counting and cutting by characters, and percent-encoding for
 * URLs. Utf8Length is the shared check that TrimSpace, FirstChars and the space test step by.
 */
#include "core/text.h"

#include <algorithm>

namespace core {
namespace {

// A continuation byte has the bit pattern 10xxxxxx.
bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

bool isSpace(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A)) return true;
  for (char32_t o : {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    if (cp == o) return true;
  }
  return false;
}

// The code point of the valid sequence of length n at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte keeps its low 7-n bits. For "é" (C3 A9): 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 =
  // 0xE9.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Length of the white-space character starting at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  std::size_t n = Utf8Length(s, i);
  return n && isSpace(decode(s, i, n)) ? n : 0;
}

}  // namespace

std::string_view FirstChars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // A byte that starts no valid sequence still moves one ahead, so the loop always makes progress.
  for (std::size_t chars = 0; at < s.size() && chars < n; ++chars) at += std::max<std::size_t>(1, Utf8Length(s, at));
  return s.substr(0, std::min(at, s.size()));
}

std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // at() gives zero past the end, and zero is no continuation byte, so a sequence cut short gives
  // 0.
  auto at = [&](std::size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  unsigned char c = at(0);
  if (i >= s.size()) return 0;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return isCont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be A0 or above (no overlong forms), and after ED at most 9F
    // (no surrogates).
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isCont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be 90 or above (no overlong forms), and after F4 at most 8F
    // (nothing past U+10FFFF).
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && isCont(at(2)) && isCont(at(3)) ? 4 : 0;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = spaceAt(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = 0;
    // A trailing space is 1 to 3 bytes long. spaceAt must return exactly len, so the match is a
    // whole sequence that ends the text.
    for (std::size_t len = 1; len <= 3 && len <= s.size() && n == 0; ++len) {
      if (spaceAt(s, s.size() - len) == len) n = len;
    }
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) {
    // Each byte that is not a continuation byte counts, including any invalid lead byte.
    if (!isCont(static_cast<unsigned char>(ch))) ++n;
  }
  return n;
}

std::string PercentEncode(std::string_view s, std::string_view alsoKept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto ch = static_cast<unsigned char>(c);
    bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                ch == '.' || ch == '_' || ch == '~' || alsoKept.find(c) != std::string_view::npos;
    if (kept) {
      out.push_back(c);
    } else {
      out += '%';
      // The high nibble comes first, so "/" (0x2F) becomes "%2F".
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace core
