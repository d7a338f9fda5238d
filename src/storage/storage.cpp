/*
 * Holds the storage helpers shared by every backend. It provides an in-memory Reader, and it
 * builds range-refusal errors that carry the object's size in their text, with RangeRefusedTotal
 * parsing that size back out. It also maps a file name's extension to a content type and turns a
 * requested byte range into concrete first and last offsets for an object of known size.
 */
#include "storage/storage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "core/text.h"

namespace storage {

core::Result<size_t> BytesReader::Read(char* buf, size_t n) {
  // Once everything has been read, take is 0, which readers such as the upload callback treat as
  // the end.
  size_t take = std::min(n, bytes_.size() - at_);
  std::memcpy(buf, bytes_.data() + at_, take);
  at_ += take;
  return take;
}

namespace {
constexpr std::string_view kRangePrefix = "range not satisfiable for ";
}  // namespace

core::Error RangeNotSatisfiable(std::optional<uint64_t> total) {
  if (!total) return core::Error::Of(kRangeNotSatisfiable, "range not satisfiable");
  // For example, a total of 307203 gives "range not satisfiable for 307203 bytes", the exact form
  // RangeRefusedTotal parses.
  return core::Error::Of(kRangeNotSatisfiable, std::string(kRangePrefix) + std::to_string(*total) + " bytes");
}

std::optional<uint64_t> RangeRefusedTotal(const core::Error& e) {
  if (!e.Is(kRangeNotSatisfiable)) return std::nullopt;
  std::string_view m = e.Message();
  if (!m.starts_with(kRangePrefix)) return std::nullopt;
  m.remove_prefix(kRangePrefix.size());
  uint64_t total = 0;
  auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), total);
  // The number must be followed by exactly " bytes", so any other text after it gives nullopt
  // instead of a wrong size.
  if (ec != std::errc() || std::string_view(end, m.data() + m.size() - end) != " bytes") return std::nullopt;
  return total;
}

namespace {

struct TypeByExtension {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array kTypes{
    TypeByExtension{".3gp", "video/3gpp"},     TypeByExtension{".avi", "video/x-msvideo"},
    TypeByExtension{".avif", "image/avif"},    TypeByExtension{".bmp", "image/bmp"},
    TypeByExtension{".css", "text/css; charset=utf-8"}, TypeByExtension{".gif", "image/gif"},
    TypeByExtension{".heic", "image/heic"},    TypeByExtension{".htm", "text/html; charset=utf-8"},
    TypeByExtension{".html", "text/html; charset=utf-8"}, TypeByExtension{".jpeg", "image/jpeg"},
    TypeByExtension{".jpg", "image/jpeg"},     TypeByExtension{".js", "text/javascript; charset=utf-8"},
    TypeByExtension{".json", "application/json"}, TypeByExtension{".m4v", "video/x-m4v"},
    TypeByExtension{".mkv", "video/x-matroska"}, TypeByExtension{".mov", "video/quicktime"},
    TypeByExtension{".mp4", "video/mp4"},      TypeByExtension{".mpeg", "video/mpeg"},
    TypeByExtension{".mpg", "video/mpeg"},     TypeByExtension{".ogv", "video/ogg"},
    TypeByExtension{".pdf", "application/pdf"}, TypeByExtension{".png", "image/png"},
    TypeByExtension{".svg", "image/svg+xml"},  TypeByExtension{".tif", "image/tiff"},
    TypeByExtension{".tiff", "image/tiff"},    TypeByExtension{".txt", "text/plain; charset=utf-8"},
    TypeByExtension{".webm", "video/webm"},    TypeByExtension{".webp", "image/webp"},
    TypeByExtension{".xml", "text/xml; charset=utf-8"},
};

}  // namespace

std::string ContentTypeForName(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  // Only a dot after the last "/" or "\" counts, so "a.b/c" has no extension. A name with no dot
  // gets the generic type.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "application/octet-stream";
  std::string_view ext = name.substr(dot);
  for (const auto& t : kTypes) {
    // The match ignores case, so ".JPG" gives image/jpeg. The table is searched in order, one
    // entry at a time.
    if (core::EqualFoldASCII(t.ext, ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<std::pair<uint64_t, uint64_t>> ResolveRange(const RangeAsk& ask, uint64_t total) {
  // An empty object has no byte any range could name.
  if (total == 0) return std::nullopt;
  if (!ask.first) {
    if (ask.suffix == 0) return std::nullopt;
    // With a total of 100, a suffix of 30 gives 70..99, and a suffix of 500 is capped to 0..99.
    return std::pair{total - std::min(ask.suffix, total), total - 1};
  }
  if (*ask.first >= total) return std::nullopt;
  // An open or too-large last byte is cut to the end, so 90-200 of 100 bytes gives 90..99.
  uint64_t last = ask.last ? std::min(*ask.last, total - 1) : total - 1;
  // A last byte before the first, as in 50-40, cannot be satisfied.
  if (last < *ask.first) return std::nullopt;
  return std::pair{*ask.first, last};
}

}  // namespace storage
