#include "handler/io.h"

#include <array>
#include <charconv>

#include <boost/json/value_from.hpp>

#include "core/time.h"

namespace handler {

std::int64_t QueryInt(const http::Context& c, std::string_view key, std::int64_t fallback) {
  std::string text = c.Query(key);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.size() < text.size() && !digits.empty() && digits.front() == '-') return fallback;  // "+-5"
  if (digits.empty() || digits.front() == '+') return fallback;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return v;
}

namespace {

// The code point starting at text[i] and its length; {0, 0} when not valid UTF-8.
std::pair<char32_t, size_t> decodeAt(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return {0, 0};
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

bool isSpace(char32_t cp) {
  static constexpr std::array<char32_t, 9> kOthers = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A)) return true;
  for (char32_t o : kOthers) {
    if (cp == o) return true;
  }
  return false;
}

// Length of the white-space character ending at text[end - 1], or 0.
size_t spaceEndingAt(std::string_view text, size_t end) {
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    auto [cp, len] = decodeAt(text, end - n);
    if (len == n) return isSpace(cp) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = decodeAt(text, 0);
    if (len == 0 || !isSpace(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    size_t n = spaceEndingAt(text, text.size());
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

core::Result<boost::json::array> RowsJSON(const database::Rows& rows, std::initializer_list<ColType> types) {
  boost::json::array out;
  for (const auto& row : rows) {
    boost::json::object obj;
    size_t col = 0;
    for (ColType type : types) {
      boost::json::value& slot = obj[row.ColumnName(col)];
      if (row.IsNull(col)) {
        ++col;
        continue;  // stays null
      }
      core::Result<void> read;
      auto put = [&](auto v) {
        if (v) {
          slot = boost::json::value_from(*v);
        } else {
          read = std::unexpected(std::move(v.error()));
        }
      };
      switch (type) {
        case ColType::Text: put(row.Get<std::string>(col)); break;
        case ColType::Int: put(row.Get<std::int64_t>(col)); break;
        case ColType::Bool: put(row.Get<bool>(col)); break;
        case ColType::Time: {
          auto t = row.Get<core::Time>(col);
          put(t ? core::Result<std::string>(core::FormatRfc3339(*t)) : std::unexpected(std::move(t.error())));
          break;
        }
      }
      if (!read) return std::unexpected(std::move(read.error()));
      ++col;
    }
    out.emplace_back(std::move(obj));
  }
  return out;
}

}  // namespace handler
