#include "webui/coding.h"

#include <array>

#include "core/text.h"

namespace webui {
namespace {

// The stored codings, the one preferred at equal weight first.
constexpr Coding kCodings[] = {
    {"br", "", "-br", &EmbeddedFile::brotli},
    {"gzip", "x-gzip", "-gz", &EmbeddedFile::gzip},
};
constexpr size_t kCodingCount = std::size(kCodings);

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

// Splits at `sep`, giving each trimmed piece to `take`.
template <class Take>
void eachPart(std::string_view s, char sep, Take take) {
  while (true) {
    size_t at = s.find(sep);
    take(core::TrimSpace(s.substr(0, at)));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

// The weight the header gives each stored coding, identity and "*", in the
// order of kCodings then those two; the first mention of a name counts.
struct Weights {
  std::array<int, kCodingCount + 2> of;
  static constexpr size_t kIdentity = kCodingCount;
  static constexpr size_t kAny = kCodingCount + 1;

  explicit Weights(std::string_view header) {
    of.fill(kUnsaid);
    eachPart(header, ',', [this](std::string_view element) {
      std::string_view name;
      int q = 1000;
      bool first = true;
      eachPart(element, ';', [&](std::string_view part) {
        if (first) {
          name = part;
          first = false;
          return;
        }
        size_t eq = part.find('=');
        if (eq != std::string_view::npos && core::EqualFoldASCII(core::TrimSpace(part.substr(0, eq)), "q")) {
          q = parseWeight(core::TrimSpace(part.substr(eq + 1)));
        }
      });
      size_t slot = slotOf(name);
      if (q != kUnsaid && slot != kNone && of[slot] == kUnsaid) of[slot] = q;
    });
  }

  // Where a name's weight is kept; kNone for a coding the build never stores.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static size_t slotOf(std::string_view name) {
    for (size_t i = 0; i < kCodingCount; ++i) {
      if (core::EqualFoldASCII(name, kCodings[i].token) ||
          (!kCodings[i].alias.empty() && core::EqualFoldASCII(name, kCodings[i].alias))) {
        return i;
      }
    }
    if (core::EqualFoldASCII(name, "identity")) return kIdentity;
    if (name == "*") return kAny;
    return kNone;
  }

  int WeightOf(size_t slot) const {
    if (of[slot] != kUnsaid) return of[slot];
    if (of[kAny] != kUnsaid) return of[kAny];
    // Unnamed and no "*": a coding is not acceptable, identity is (below any named).
    return 0;
  }
};

}  // namespace

bool HasCopies(const EmbeddedFile& file) {
  for (const auto& coding : kCodings) {
    if (!(file.*coding.copy).empty()) return true;
  }
  return false;
}

const Coding* ChooseCoding(std::string_view acceptEncoding, const EmbeddedFile& file) {
  Weights weights(acceptEncoding);
  const Coding* best = nullptr;
  int bestWeight = 0;
  for (size_t i = 0; i < kCodingCount; ++i) {
    int w = weights.WeightOf(i);
    if (!(file.*kCodings[i].copy).empty() && w > bestWeight) {
      best = &kCodings[i];
      bestWeight = w;
    }
  }
  return weights.WeightOf(Weights::kIdentity) > bestWeight ? nullptr : best;
}

}  // namespace webui
