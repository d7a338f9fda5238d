// Percent-decoding and query strings.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Decodes %XX escapes (and "+" as a space when plusAsSpace); a malformed
// escape is kept as it stands.
std::string PercentDecode(std::string_view text, bool plusAsSpace);

// Calls f(key, value) with decoded pairs in order until f returns false.
template <class F>
void ForEachQueryParam(std::string_view query, F&& f) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    if (!f(std::string_view(key), std::string_view(value))) return;
  }
}

}  // namespace http
