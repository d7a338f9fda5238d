#include "contentcoding/accept.h"

#include "core/text.h"

namespace contentcoding {
namespace {

constexpr int kUnsaid = -1;

// A qvalue in thousandths ("0", "0.5", "1.000"); kUnsaid when it is not one.
int parseWeight(std::string_view v) {
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return kUnsaid;
  int q = (v[0] - '0') * 1000;
  if (v.size() == 1) return q;
  if (v[1] != '.') return kUnsaid;
  int scale = 100;
  for (char ch : v.substr(2)) {
    if (ch < '0' || ch > '9') return kUnsaid;
    q += (ch - '0') * scale;
    scale /= 10;
  }
  return q > 1000 ? kUnsaid : q;
}

// Splits at `sep`, giving each trimmed piece to `take` until it returns true.
template <class Take>
bool eachPart(std::string_view s, char sep, Take take) {
  while (true) {
    size_t at = s.find(sep);
    if (take(core::TrimSpace(s.substr(0, at)))) return true;
    if (at == std::string_view::npos) return false;
    s.remove_prefix(at + 1);
  }
}

bool names(std::string_view said, const Name& name) {
  return core::EqualFoldASCII(said, name.token) || (!name.alias.empty() && core::EqualFoldASCII(said, name.alias));
}

// The weight of the header's first element that names `name` with a valid
// weight; kUnsaid when there is none.
int saidWeight(std::string_view header, const Name& name) {
  int found = kUnsaid;
  eachPart(header, ',', [&](std::string_view element) {
    size_t semi = element.find(';');
    if (!names(core::TrimSpace(element.substr(0, semi)), name)) return false;
    int q = 1000;
    if (semi != std::string_view::npos) {
      eachPart(element.substr(semi + 1), ';', [&](std::string_view param) {
        size_t eq = param.find('=');
        if (eq == std::string_view::npos || !core::EqualFoldASCII(core::TrimSpace(param.substr(0, eq)), "q")) {
          return false;
        }
        q = parseWeight(core::TrimSpace(param.substr(eq + 1)));
        return true;
      });
    }
    found = q;
    return q != kUnsaid;
  });
  return found;
}

}  // namespace

std::optional<size_t> Choose(std::string_view acceptEncoding, std::span<const Name> offered) {
  const int any = saidWeight(acceptEncoding, Name{"*", ""});
  // Unnamed and no "*": a coding is not acceptable, identity is (below any named).
  auto weightOf = [&](const Name& name) {
    int w = saidWeight(acceptEncoding, name);
    if (w != kUnsaid) return w;
    return any != kUnsaid ? any : 0;
  };
  std::optional<size_t> best;
  int bestWeight = 0;
  for (size_t i = 0; i < offered.size(); ++i) {
    int w = weightOf(offered[i]);
    if (w > bestWeight) {
      best = i;
      bestWeight = w;
    }
  }
  if (weightOf(Name{"identity", ""}) > bestWeight) return std::nullopt;
  return best;
}

}  // namespace contentcoding
