/*
 * Decodes percent escapes byte by byte. A '%' that is not followed by two hex digits, for example
 * "%4" at the end or "%zz", is copied unchanged.
 */
#include "http/url.h"

#include "core/text.h"

namespace http {

std::string PercentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // The test ensures both digits lie inside the text. For "%41" (size 3) at i = 0, 2 < 3 holds
    // and the result is 'A'.
    if (c == '%' && i + 2 < s.size()) {
      int hi = core::HexDigitValue(s[i + 1]), lo = core::HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusAsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace http
