// Fuzz target for the multipart parser. Input: the first line is the
// Content-Type header, the rest is the body. Beyond "no crash", it checks
// the promises callers rely on and aborts when one is broken.
//
// The same binary runs under afl-fuzz (input on stdin) and replays saved
// inputs named on the command line, e.g. a crash under a debugger.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "http/multipart.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "multipart_fuzz: broken promise: %s\n", what);
    std::abort();
  }
}

void parseAndCheck(std::string_view header, std::string_view body, const http::MultipartLimits& limits) {
  auto form = http::ParseMultipart(header, body, limits);
  if (!form) {
    check(form.error().Status() == 400, "failure without status 400");
    check(form.error().Text().starts_with("invalid multipart body: "), "failure message prefix");
    return;
  }
  check(form->values.size() + form->files.size() <= limits.maxParts, "part limit");
  for (const auto& [name, value] : form->values) {
    check(!name.empty(), "empty field name");
    check(form->Value(name) != nullptr, "value lookup");
    check(value.size() <= limits.maxValueBytes, "value limit");
  }
  for (const auto& f : form->files) {
    check(!f.field.empty(), "empty file field name");
    check(form->File(f.field) != nullptr, "file lookup");
    check(f.data.empty() || (f.data.data() >= body.data() && f.data.data() + f.data.size() <= body.data() + body.size()),
          "file data outside the body");
    check(f.filename.find_first_of("/\\") == std::string::npos, "path in filename");
    check(f.filename != "." && f.filename != "..", "dot filename");
    for (unsigned char c : f.filename) check(c >= 0x20 && c != 0x7F, "control character in filename");
    check(!f.contentType.empty(), "empty content type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string_view header = input.substr(0, eol);
  std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  if (header.ends_with('\r')) header.remove_suffix(1);

  parseAndCheck(header, body, {});
  // Tight limits reach the limit paths with small inputs.
  parseAndCheck(header, body, {.maxParts = 3, .maxHeaderBytes = 64, .maxValueBytes = 16});
  return 0;
}
