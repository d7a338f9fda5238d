#include "http/multipart.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/text.h"

namespace http {
namespace {

constexpr size_t kMaxBoundary = 70;
constexpr std::string_view kOctetStream = "application/octet-stream";

std::unexpected<core::Error> fail(std::string_view what) {
  return core::HttpFail(400, "invalid multipart body: " + std::string(what));
}


std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), core::AsciiLower);
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 7230 token characters: header and parameter names.
bool isTokenChar(char c) { return isAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos; }

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

// RFC 2046 bchars; the delimiter search relies on a boundary never holding CR.
bool isBoundaryChar(char c) { return isAlnum(c) || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos; }

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Names and filenames reach logs, JSON and file listings: text only.
std::optional<std::string> badText(std::string_view s, std::string_view what) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) return std::string(what) + " contains a NUL byte";
    if (c < 0x20 || c == 0x7F) return std::string(what) + " contains a control character";
  }
  if (!validUtf8(s)) return std::string(what) + " is not valid UTF-8";
  return std::nullopt;
}

// "type; name=value; name2=\"quoted\"": the type lower-cased, parameter names
// lower-cased. nullopt when malformed or a parameter repeats (two readers
// could pick different copies).
struct HeaderValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

std::optional<HeaderValue> parseHeaderValue(std::string_view s) {
  HeaderValue out;
  size_t i = std::min(s.find(';'), s.size());
  out.type = lower(trim(s.substr(0, i)));
  auto skipSpace = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  while (i < s.size()) {
    ++i;  // the ';'
    skipSpace();
    if (i == s.size()) break;
    size_t nameStart = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    std::string name = lower(s.substr(nameStart, i - nameStart));
    skipSpace();
    if (name.empty() || i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    skipSpace();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Only \" and \\ are escapes: browsers send backslashes in file names raw.
        if (c == '\\' && i < s.size() && (s[i] == '"' || s[i] == '\\')) c = s[i++];
        value += c;
      }
      if (!closed) return std::nullopt;
      skipSpace();
      if (i < s.size() && s[i] != ';') return std::nullopt;
    } else {
      size_t end = std::min(s.find(';', i), s.size());
      value = trim(s.substr(i, end - i));
      i = end;
    }
    if (out.param(name)) return std::nullopt;
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}


// RFC 8187 ext-value: charset'language'percent-encoded. UTF-8 and ISO-8859-1
// are understood; nullopt for another charset, an error when malformed.
core::Result<std::optional<std::string>> decodeExtValue(std::string_view v) {
  size_t q1 = v.find('\'');
  size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return fail("malformed filename*");
  std::string charset = lower(v.substr(0, q1));
  std::string bytes;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      bytes += v[i];
      continue;
    }
    int hi = i + 2 < v.size() ? core::HexDigitValue(v[i + 1]) : -1;
    int lo = hi < 0 ? -1 : core::HexDigitValue(v[i + 2]);
    if (lo < 0) return fail("malformed filename*");
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (charset == "utf-8") return bytes;
  if (charset != "iso-8859-1") return std::nullopt;
  std::string utf8;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      utf8 += ch;
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Later code must never see a path: keep the last component only.
std::string baseName(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

struct Delimiter {
  size_t start = 0;  // where the delimiter (and so the previous part's end) is
  size_t end = 0;    // just past the CRLF after the boundary line, or past "--" when closing
  bool closing = false;
};

// Finds "\r\n--boundary" delimiters. Full Boyer-Moore rather than Horspool:
// the pattern has no border (CR only at its start), so the good-suffix rule
// keeps the scan linear even for a body of repeated boundary characters,
// where Horspool would compare up to 74 bytes per position.
class DelimiterScanner {
 public:
  DelimiterScanner(std::string_view body, std::string_view boundary)
      : body_(body), delim_("\r\n--" + std::string(boundary)), searcher_(delim_.data(), delim_.data() + delim_.size()) {}
  DelimiterScanner(const DelimiterScanner&) = delete;
  DelimiterScanner& operator=(const DelimiterScanner&) = delete;

  // The first delimiter, which may open the body without a CRLF before it.
  std::optional<Delimiter> first() const {
    std::string_view dashBoundary = std::string_view(delim_).substr(2);
    if (body_.starts_with(dashBoundary)) {
      if (auto d = classify(0, dashBoundary.size())) return d;
    }
    return next(0);
  }

  // The next real delimiter at or after `from`. A match followed by anything
  // but padding and CRLF, or "--", is data; delimiters cannot overlap, so the
  // search resumes past it.
  std::optional<Delimiter> next(size_t from) const {
    const char* end = body_.data() + body_.size();
    for (;;) {
      const char* hit = std::search(body_.data() + from, end, searcher_);
      if (hit == end) return std::nullopt;
      size_t start = static_cast<size_t>(hit - body_.data());
      if (auto d = classify(start, start + delim_.size())) return d;
      from = start + delim_.size();
    }
  }

 private:
  // i is just past "--boundary"; transport padding may precede the CRLF.
  std::optional<Delimiter> classify(size_t start, size_t i) const {
    if (body_.substr(i).starts_with("--")) return Delimiter{start, i + 2, true};
    while (i < body_.size() && isSpace(body_[i])) ++i;
    if (body_.substr(i).starts_with("\r\n")) return Delimiter{start, i + 2, false};
    return std::nullopt;
  }

  std::string_view body_;
  std::string delim_;
  std::boyer_moore_searcher<const char*> searcher_;
};

struct PartHeaders {
  std::optional<std::string_view> disposition;
  std::optional<std::string_view> contentType;
};

core::Result<PartHeaders> parsePartHeaders(std::string_view block) {
  PartHeaders out;
  while (!block.empty()) {
    size_t eol = block.find("\r\n");  // block ends with CRLF
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol + 2);
    if (line.find('\0') != std::string_view::npos) return fail("NUL byte in part header");
    if (line.find_first_of("\r\n") != std::string_view::npos) return fail("malformed part header");
    if (line.empty()) return fail("malformed part header");
    if (isSpace(line.front())) return fail("folded part header");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return fail("malformed part header");
    std::string name = lower(line.substr(0, colon));
    const struct {
      std::string_view name, canonical;
      std::optional<std::string_view>* slot;
    } known[] = {{"content-disposition", "Content-Disposition", &out.disposition},
                 {"content-type", "Content-Type", &out.contentType}};
    // Others (Content-Transfer-Encoding and the like) are ignored.
    for (const auto& k : known) {
      if (name != k.name) continue;
      if (*k.slot) return fail("duplicate " + std::string(k.canonical) + " header");
      *k.slot = trim(line.substr(colon + 1));
    }
  }
  return out;
}

core::Result<void> addPart(MultipartForm& form, std::string_view part, const MultipartLimits& limits) {
  std::string_view headerBlock;
  std::string_view content;
  if (part.starts_with("\r\n")) {
    content = part.substr(2);
  } else {
    size_t end = part.substr(0, limits.maxHeaderBytes).find("\r\n\r\n");
    if (end == std::string_view::npos) {
      return fail(part.size() > limits.maxHeaderBytes ? "part headers too large" : "truncated part");
    }
    headerBlock = part.substr(0, end + 2);
    content = part.substr(end + 4);
  }
  auto headers = parsePartHeaders(headerBlock);
  if (!headers) return std::unexpected(headers.error());
  if (!headers->disposition) return fail("part without Content-Disposition");
  auto disposition = parseHeaderValue(*headers->disposition);
  if (!disposition) return fail("malformed Content-Disposition header");
  if (disposition->type != "form-data") return fail("part is not form-data");
  const std::string* name = disposition->param("name");
  if (!name || name->empty()) return fail("part without a name");
  if (auto bad = badText(*name, "field name")) return fail(*bad);

  const std::string* plainName = disposition->param("filename");
  const std::string* extName = disposition->param("filename*");
  if (!plainName && !extName) {
    if (content.size() > limits.maxValueBytes) return fail("field value too large");
    form.values.emplace_back(*name, std::string(content));
    return {};
  }

  std::string filename;
  std::optional<std::string> decoded;
  if (extName) {
    auto ext = decodeExtValue(*extName);
    if (!ext) return std::unexpected(ext.error());
    decoded = std::move(*ext);
    if (!decoded && !plainName) return fail("unsupported filename* charset");
  }
  filename = decoded ? std::move(*decoded) : *plainName;
  if (auto bad = badText(filename, "filename")) return fail(*bad);

  std::string_view type = headers->contentType.value_or(kOctetStream);
  if (type.empty()) type = kOctetStream;
  // The type may be sent back as a response header when the file is served.
  if (!std::all_of(type.begin(), type.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; })) {
    return fail("malformed Content-Type header");
  }
  form.files.push_back(FormFile{*name, baseName(filename), std::string(type), content});
  return {};
}

}  // namespace

const std::string* MultipartForm::Value(std::string_view name) const {
  for (const auto& [k, v] : values) {
    if (k == name) return &v;
  }
  return nullptr;
}

const FormFile* MultipartForm::File(std::string_view name) const {
  for (const auto& f : files) {
    if (f.field == name) return &f;
  }
  return nullptr;
}

core::Result<std::string> MultipartBoundary(std::string_view contentTypeHeader) {
  auto header = parseHeaderValue(contentTypeHeader);
  if (!header) return fail("malformed Content-Type header");
  if (header->type != "multipart/form-data") return fail("content type is not multipart/form-data");
  const std::string* boundary = header->param("boundary");
  if (!boundary || boundary->empty()) return fail("missing boundary");
  if (boundary->size() > kMaxBoundary) return fail("boundary longer than 70 characters");
  if (!std::all_of(boundary->begin(), boundary->end(), isBoundaryChar) || boundary->back() == ' ') {
    return fail("invalid boundary");
  }
  return *boundary;
}

core::Result<MultipartForm> ParseMultipart(std::string_view contentTypeHeader, std::string_view body,
                                           const MultipartLimits& limits) {
  auto boundary = MultipartBoundary(contentTypeHeader);
  if (!boundary) return std::unexpected(boundary.error());
  if (body.empty()) return fail("empty body");

  DelimiterScanner scanner(body, *boundary);
  auto delim = scanner.first();
  if (!delim) return fail("missing opening boundary");
  MultipartForm form;
  size_t parts = 0;
  while (!delim->closing) {
    if (++parts > limits.maxParts) return fail("too many parts");
    size_t start = delim->end;
    auto nextDelim = scanner.next(start);
    if (!nextDelim) return fail("missing closing boundary");
    auto added = addPart(form, body.substr(start, nextDelim->start - start), limits);
    if (!added) return std::unexpected(added.error());
    delim = nextDelim;
  }
  return form;  // anything after the closing delimiter is epilogue
}

}  // namespace http
