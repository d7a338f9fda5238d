/*
 * Parses one S3 ListObjectsV2 answer with a single-pass scanner. Run walks the text: character
 * runs go to text(), and tags go to markup(), which dispatches to open() and close(). A stack of
 * open element names tracks where the scanner is. When open() meets a leaf listed in kPlaces at
 * its expected depth and under its expected parent, it sets field_, so the text that follows is
 * decoded into value_; close() then hands that value to store(), which checks it and writes it
 * into the page or into the current Contents entry. The first error ends the parse, and a page is
 * returned only once the root has been seen and every element is closed.
 */
#include "storage/listing.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "core/text.h"
#include "core/time.h"

namespace storage {
namespace {

// These caps bound the stack at 8 open elements and element names at 64 bytes.
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxName = 64;

core::Error bad(std::string_view why) { return core::Error(fmt::format("bad bucket listing: {}", why)); }

// What a leaf element of the listing carries.
enum class Field { None, Truncated, Token, Key, Modified, Size };

// depth is the stack size at the moment the leaf opens, so 1 means a direct child of the root.
struct Place {
  size_t depth;  // 1: in the root
  std::string_view parent, name;
  Field field;
  size_t maxBytes;  // of its decoded text
};

// Matching uses local names, so a namespace-prefixed "s3:Key" under "s3:Contents" is still read.
constexpr std::array kPlaces{
    Place{1, "ListBucketResult", "IsTruncated", Field::Truncated, 16},
    Place{1, "ListBucketResult", "NextContinuationToken", Field::Token, 4096},
    Place{2, "Contents", "Key", Field::Key, 1024},
    Place{2, "Contents", "LastModified", Field::Modified, 64},
    Place{2, "Contents", "Size", Field::Size, 32},
};

// Drops any namespace prefix: "s3:Key" gives "Key", and "Key" is returned unchanged.
std::string_view localName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A name runs until whitespace, '/' or an angle bracket, so "<Key a='1'>" and "<Key/>" both name
// "Key".
bool nameChar(char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>' && c != '<'; }

// Writes the code point as 1 to 4 UTF-8 bytes. For example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The reference at the start of `s` ("&amp;", "&#38;", "&#x26;") decoded
// onto `out`; the bytes it took, 0 when it is none of those.
size_t decodeReference(std::string_view s, std::string& out) {
  constexpr size_t kLongest = 10;  // "&#x10FFFF;"
  // Only the first 11 bytes are searched for ';', which is enough for the longest accepted
  // reference.
  size_t semi = s.substr(0, kLongest + 1).find(';');
  if (semi == std::string_view::npos) return 0;
  // The body excludes the '&' and the ';', so "&amp;" gives "amp".
  std::string_view body = s.substr(1, semi - 1);
  constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, ch] : kNamed) {
    if (body == name) {
      out.push_back(ch);
      return semi + 1;
    }
  }
  // "&#;" has the body "#", one byte long, and is refused.
  if (!body.starts_with('#') || body.size() < 2) return 0;
  int base = 10;
  body.remove_prefix(1);
  if (body.starts_with('x')) {
    base = 16;
    body.remove_prefix(1);
  }
  uint32_t cp = 0;
  // "&#x26;" leaves "26" in base 16, which is 0x26. The digits must fill the whole body, so
  // "&#38a;" fails.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), cp, base);
  if (ec != std::errc() || end != body.data() + body.size() || body.empty()) return 0;
  // Refuses NUL, values beyond Unicode and surrogate halves, which cannot be encoded on their own.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  appendUtf8(out, cp);
  return semi + 1;
}

// One <Contents> entry as it is read.
struct Entry {
  Listed object;
  // The flags record which of the three required fields have been stored, both for the
  // completeness check at </Contents> and to refuse a field that appears twice.
  bool key = false, modified = false, size = false;
};

class ListingReader {
 public:
  explicit ListingReader(std::string_view xml) : xml_(xml) {}

  core::Result<ListingPage> Run() {
    // The size limit is checked before any scanning takes place.
    if (xml_.size() > kMaxListingBytes) return core::Fail(bad("too long"));
    while (at_ < xml_.size()) {
      if (xml_[at_] != '<') {
        if (auto r = text(); !r) return core::Fail(std::move(r.error()));
        continue;
      }
      if (auto r = markup(); !r) return core::Fail(std::move(r.error()));
    }
    if (!rootSeen_) return core::Fail(bad("no ListBucketResult"));
    // Reached the end with an element still open, such as a root that is never closed.
    if (!stack_.empty()) return core::Fail(bad("cut short"));
    return std::move(page_);
  }

 private:
  core::Result<void> text() {
    size_t lt = xml_.find('<', at_);
    // Takes the text up to the next '<', or to the end of the input when no '<' follows.
    std::string_view run = xml_.substr(at_, lt == std::string_view::npos ? std::string_view::npos : lt - at_);
    at_ += run.size();
    // Outside a leaf, text is dropped, except that non-blank text outside the root is an error.
    if (field_ == Field::None) {
      if (stack_.empty() && !core::TrimSpace(run).empty()) return core::Fail(bad("text outside the root"));
      return {};
    }
    for (size_t i = 0; i < run.size();) {
      if (run[i] != '&') {
        value_.push_back(run[i++]);
      } else {
        size_t took = decodeReference(run.substr(i), value_);
        if (took == 0) return core::Fail(bad("unknown reference"));
        i += took;
      }
      // The limit is checked on decoded bytes as they grow, so an over-long value fails as soon as
      // it passes maxBytes_.
      if (value_.size() > maxBytes_) return core::Fail(bad("value too long"));
    }
    return {};
  }

  core::Result<void> markup() {
    std::string_view rest = xml_.substr(at_);
    // Processing instructions and comments are skipped whole, up to their terminator.
    if (rest.starts_with("<?")) return skipPast("?>");
    if (rest.starts_with("<!--")) return skipPast("-->");
    // Document types and CDATA: nothing a listing needs, and where entity
    // expansion would begin.
    if (rest.starts_with("<!")) return core::Fail(bad("declarations are refused"));
    size_t gt = findTagEnd(rest);
    if (gt == std::string_view::npos) return core::Fail(bad("cut short"));
    at_ += gt + 1;
    std::string_view tag = rest.substr(1, gt - 1);
    // End-tag names are trimmed, so "</Key >" closes "Key".
    if (tag.starts_with('/')) return close(core::TrimSpace(tag.substr(1)));
    size_t n = 0;
    while (n < tag.size() && nameChar(tag[n])) ++n;
    // A self-closing "<Key/>" is opened and closed at once, leaving an empty value, which store()
    // then judges.
    bool empty = tag.ends_with('/');
    if (n == 0) return core::Fail(bad("element without a name"));
    if (auto r = open(tag.substr(0, n)); !r) return r;
    return empty ? close(tag.substr(0, n)) : core::Result<void>();
  }

  core::Result<void> skipPast(std::string_view end) {
    size_t at = xml_.find(end, at_);
    if (at == std::string_view::npos) return core::Fail(bad("cut short"));
    at_ = at + end.size();
    return {};
  }

  // The '>' that ends the tag at the start of `s`, past quoted attribute values.
  static size_t findTagEnd(std::string_view s) {
    char quote = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      char c = s[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return std::string_view::npos;
      } else if (c == '>') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  core::Result<void> open(std::string_view name) {
    if (name.size() > kMaxName) return core::Fail(bad("name too long"));
    // A leaf field cannot contain child elements.
    if (field_ != Field::None) return core::Fail(bad("element inside a value"));
    std::string_view local = localName(name);
    if (stack_.empty()) {
      if (rootSeen_) return core::Fail(bad("a second root"));
      if (local != "ListBucketResult") return core::Fail(bad("no ListBucketResult"));
      rootSeen_ = true;
    }
    if (stack_.size() >= kMaxDepth) return core::Fail(bad("nested too deep"));
    // Contents starts an entry only as a direct child of the root.
    if (stack_.size() == 1 && local == "Contents") {
      if (inEntry_) return core::Fail(bad("nested Contents"));
      inEntry_ = true;
      entry_ = Entry{};
    }
    for (const auto& p : kPlaces) {
      // The name is not pushed yet, so stack_.back() is the parent. Since every depth in kPlaces
      // is at least 1, the stack is non-empty whenever back() is read.
      if (p.depth == stack_.size() && p.name == local && localName(stack_.back()) == p.parent) {
        field_ = p.field;
        maxBytes_ = p.maxBytes;
        value_.clear();
      }
    }
    // The full name, prefix included, is kept, so close() compares the exact spelling.
    stack_.emplace_back(name);
    return {};
  }

  core::Result<void> close(std::string_view name) {
    // The end tag must match the innermost open name exactly, prefix included.
    if (stack_.empty() || stack_.back() != name) return core::Fail(bad("mismatched end tag"));
    stack_.pop_back();
    // Closing a leaf clears field_ before store() runs, so the next text outside the leaf is not
    // collected.
    if (field_ != Field::None) {
      Field f = field_;
      field_ = Field::None;
      return store(f);
    }
    // An entry reaches the page only when all three of its fields were read.
    if (stack_.size() == 1 && localName(name) == "Contents") {
      inEntry_ = false;
      if (!entry_.key || !entry_.modified || !entry_.size) return core::Fail(bad("an entry without key, time or size"));
      page_.objects.push_back(std::move(entry_.object));
    }
    return {};
  }

  core::Result<void> store(Field f) {
    std::string_view trimmed = core::TrimSpace(value_);
    // Returns true the first time a flag is set and false on any repeat.
    auto once = [](bool& seen) {
      bool again = seen;
      seen = true;
      return !again;
    };
    switch (f) {
      case Field::Truncated:
        // Accepts only "true" or "false" after trimming surrounding whitespace.
        if (trimmed != "true" && trimmed != "false") return core::Fail(bad("IsTruncated is neither true nor false"));
        page_.truncated = trimmed == "true";
        return {};
      case Field::Token:
        // A repeated token simply replaces the earlier one.
        page_.nextToken = std::string(trimmed);
        return {};
      case Field::Key:
        // The key keeps its spaces; only a value with no bytes at all is refused.
        if (value_.empty() || !once(entry_.key)) return core::Fail(bad("empty or repeated Key"));
        entry_.object.key = std::move(value_);
        return {};
      case Field::Modified: {
        auto t = core::ParseRfc3339(trimmed);
        if (!t || !once(entry_.modified)) return core::Fail(bad("unreadable or repeated LastModified"));
        entry_.object.modified = *t;
        return {};
      }
      case Field::Size: {
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), n);
        // "12a" fails because parsing stops before 'a', and "-1" fails because an unsigned parse
        // takes no sign.
        if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size() || !once(entry_.size)) {
          return core::Fail(bad("unreadable or repeated Size"));
        }
        entry_.object.size = n;
        return {};
      }
      case Field::None:
        break;
    }
    return {};
  }

  std::string_view xml_;
  size_t at_ = 0;
  std::vector<std::string> stack_;
  bool rootSeen_ = false;
  bool inEntry_ = false;
  Entry entry_;
  Field field_ = Field::None;
  size_t maxBytes_ = 0;
  std::string value_;
  ListingPage page_;
};

}  // namespace

// Each call parses with a fresh reader, so no state carries over from one page to the next.
core::Result<ListingPage> ParseListing(std::string_view xml) { return ListingReader(xml).Run(); }

}  // namespace storage
