/*
 * Decides which stored compressed copy of an embedded file answers a request. ChooseCoding
 * collects, in kCodings order, the codings whose copy the file actually has and passes their names
 * to contentcoding::Choose. The index Choose returns is mapped back through a parallel array of
 * Coding pointers.
 */
#include "webui/coding.h"

#include <array>

#include "contentcoding/accept.h"

namespace webui {
namespace {

// The stored codings, the one preferred at equal weight first.
constexpr Coding kCodings[] = {
    {"br", "", "-br", &EmbeddedFile::brotli},
    {"gzip", "x-gzip", "-gz", &EmbeddedFile::gzip},
};

}  // namespace

bool HasCopies(const EmbeddedFile& file) {
  for (const auto& coding : kCodings) {
    if (!(file.*coding.copy).empty()) return true;
  }
  return false;
}

const Coding* ChooseCoding(std::string_view acceptEncoding, const EmbeddedFile& file) {
  std::array<contentcoding::Name, std::size(kCodings)> names;
  std::array<const Coding*, std::size(kCodings)> stored;
  size_t n = 0;
  for (const auto& coding : kCodings) {
    // Skipping empty copies keeps `names` and `stored` aligned by index, so Choose can never pick
    // a coding the file lacks.
    if ((file.*coding.copy).empty()) continue;
    names[n] = {coding.token, coding.alias};
    stored[n++] = &coding;
  }
  auto chosen = contentcoding::Choose(acceptEncoding, std::span(names.data(), n));
  // No choice means the file goes as it is, which is reported as nullptr.
  return chosen ? stored[*chosen] : nullptr;
}

}  // namespace webui
