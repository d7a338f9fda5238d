#include "model/category.h"

#include <algorithm>

namespace model {
namespace {

// White space as Unicode defines it, in UTF-8: ASCII, then U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr std::string_view kSpaces[] = {
    " ",  "\t", "\n", "\r", "\v", "\f", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trimSpace(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (auto sp : kSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        again = true;
      }
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        again = true;
      }
    }
  }
  return s;
}

}  // namespace

std::string NormalizeCategory(std::string_view text) {
  text = trimSpace(text);
  if (std::ranges::find(validPlaceCategories, text) == validPlaceCategories.end()) return {};
  return std::string(text);
}

bool IsTransportCategory(std::string_view text) {
  return std::ranges::find(accessPlaceCategories, text) != accessPlaceCategories.end();
}

}  // namespace model
