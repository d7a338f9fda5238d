/*
 * Tests the multipart/form-data parser. They cover reading the boundary from Content-Type,
 * splitting bodies into values and zero-copy file views, telling delimiters from lookalike data,
 * decoding parameters and filenames, enforcing limits, and the exact 400 message for each
 * malformed input. Most bodies are assembled from small helpers that share the fixed boundary XyZ,
 * so each case reads as the parts a client would send.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace http {
namespace {

using namespace std::string_literals;

// The helpers below hard-code "--XyZ", so changing this boundary means changing them and the
// raw-body cases too.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// One part: its header lines (CRLF added) and its content.
std::string part(std::string_view headers, std::string_view content) {
  // The leading "--XyZ" opens the body when it comes first. After the previous part's trailing
  // CRLF it completes the "\r\n--XyZ" delimiter, so parts can simply be concatenated.
  return "--XyZ\r\n" + std::string(headers) + "\r\n\r\n" + std::string(content) + "\r\n";
}
// The name is quoted but not escaped, so callers pass names without '"'.
std::string field(std::string_view name, std::string_view value) {
  return part("Content-Disposition: form-data; name=\"" + std::string(name) + "\"", value);
}
// Every part ends in CRLF, so the appended "--XyZ--" forms the closing "\r\n--XyZ--" delimiter.
std::string closed(std::string body) { return body + "--XyZ--\r\n"; }

// Compares addresses, not contents: true only when inner's bytes lie inside outer's buffer, which
// shows a view was returned rather than a copy.
bool within(std::string_view inner, std::string_view outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// The cases cover a browser-style unquoted boundary and a quoted one with space, colon, equals and
// question mark. They also cover case-insensitive type and parameter names, other parameters
// around the boundary (the space before ';' is trimmed, leaving "x"), and the 70-character
// maximum.
TEST(MultipartBoundary, AcceptsQuotedAndPlainForms) {
  // Exactly 70 is accepted here; the next test rejects 71.
  const std::string seventy(70, 'b');
  struct Case {
    std::string header, boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxk", "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/form-data; boundary=\"a b:c=d?\"", "a b:c=d?"},
      {"Multipart/Form-Data;BOUNDARY=xy", "xy"},
      {"multipart/form-data; charset=utf-8; boundary=x ; other=1", "x"},
      {"multipart/form-data; boundary=" + seventy, seventy},
  };
  for (const auto& c : cases) {
    auto b = MultipartBoundary(c.header);
    ASSERT_TRUE(b.has_value()) << c.header << ": " << b.error().Text();
    EXPECT_EQ(*b, c.boundary) << c.header;
  }
}

// The escaped-quote case decodes to a"b, and '"' is not a boundary character. CR and NUL fail the
// same check. An unterminated quote, a repeated parameter and an empty parameter name fail
// earlier, while the header itself is parsed.
TEST(MultipartBoundary, RejectsMissingOrInvalid) {
  struct Case {
    std::string header, message;
  } cases[] = {
      {"", "content type is not multipart/form-data"},
      {"text/plain; boundary=x", "content type is not multipart/form-data"},
      {"multipart/mixed; boundary=x", "content type is not multipart/form-data"},
      {"multipart/form-data", "missing boundary"},
      {"multipart/form-data; boundary=", "missing boundary"},
      {"multipart/form-data; boundary=\"\"", "missing boundary"},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), "boundary longer than 70 characters"},
      {"multipart/form-data; boundary=\"abc \"", "invalid boundary"},
      {"multipart/form-data; boundary=\"a\\\"b\"", "invalid boundary"},
      {"multipart/form-data; boundary=a\rb", "invalid boundary"},
      {"multipart/form-data; boundary=\"a\0b\""s, "invalid boundary"},
      {"multipart/form-data; boundary=\"unterminated", "malformed Content-Type header"},
      {"multipart/form-data; boundary=a; boundary=b", "malformed Content-Type header"},
      {"multipart/form-data; =x", "malformed Content-Type header"},
  };
  for (const auto& c : cases) {
    auto b = MultipartBoundary(c.header);
    ASSERT_FALSE(b.has_value()) << c.header;
    EXPECT_EQ(b.error().Status(), 400);
    EXPECT_EQ(b.error().Text(), "invalid multipart body: " + c.message) << c.header;
  }
}

// One body exercises most rules at once: a preamble, a duplicated field, a lower-case header name
// and an unquoted name. It also holds binary file content containing CRLF CRLF and NUL, an empty
// file with no Content-Type, and an epilogue that itself contains boundary text.
TEST(ParseMultipart, ValuesAndFiles) {
  std::string body = "preamble to ignore\r\n" +
                     field("title", "Trip to Lisbon") +
                     part("content-disposition: form-data; name=photo; filename=\"a.jpg\"\r\nContent-Type: image/jpeg",
                          "\xFF\xD8\r\n\r\nbinary\0\r\n"s) +
                     part("Content-Disposition: form-data; name=\"notes\"; filename=\"n.txt\"", "") +
                     field("title", "second") + closed("") + "epilogue --XyZ\r\n garbage";
  auto form = ParseMultipart(kType, body);
  ASSERT_TRUE(form.has_value()) << form.error().Text();

  ASSERT_EQ(form->values.size(), 2u);
  EXPECT_EQ(*form->Value("title"), "Trip to Lisbon");  // first of the duplicates
  EXPECT_EQ(form->values[1].second, "second");
  EXPECT_EQ(form->Value("missing"), nullptr);

  // notes counts as a file because it has a filename parameter, even though its content is empty.
  ASSERT_EQ(form->files.size(), 2u);
  const FormFile* photo = form->File("photo");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->filename, "a.jpg");
  EXPECT_EQ(photo->contentType, "image/jpeg");
  EXPECT_EQ(photo->data, "\xFF\xD8\r\n\r\nbinary\0\r\n"s);
  EXPECT_TRUE(within(photo->data, body));  // a view, not a copy
  // A file part without a Content-Type header falls back to application/octet-stream.
  EXPECT_EQ(form->File("notes")->contentType, "application/octet-stream");
  EXPECT_EQ(form->File("notes")->data, "");
  // title only appears as a plain value, so File() finds nothing even though Value() does.
  EXPECT_EQ(form->File("title"), nullptr);
}

// Each string holds boundary-like text that must not end the part. The cases are: no CRLF before
// it, text right after the boundary, text after padding, bare LF line breaks, a single dash, and
// the near misses "--Xy" and "--XyZZ". The file content must come back byte for byte.
TEST(ParseMultipart, DelimiterLookalikesStayData) {
  const std::string tricky[] = {
      "--XyZ at line start without CRLF",
      "a\r\n--XyZX not a delimiter: text follows the boundary",
      "a\r\n--XyZ \t trailing text after padding",
      "a\n--XyZ\n bare LF is data",
      "a\r\n--XyZ-single dash",
      "\r\n\r\n--Xy\r\n--XyZZ\r\n",
  };
  for (const auto& data : tricky) {
    std::string body = closed(part("Content-Disposition: form-data; name=f; filename=f.bin", data));
    auto form = ParseMultipart(kType, body);
    ASSERT_TRUE(form.has_value()) << data << ": " << form.error().Text();
    ASSERT_EQ(form->files.size(), 1u);
    EXPECT_EQ(form->files[0].data, data);
  }
}

// All of these delimiter shapes must be accepted. They include a closing delimiter with or without
// a trailing CRLF, padding before the CRLF, and a body that opens with CRLF. The last two have
// preambles holding lookalikes: "--XyZZ" at the start fails the opening check and the search moves
// on, and "junk--XyZ" has no CRLF before it.
TEST(ParseMultipart, DelimiterForms) {
  struct Case {
    std::string body;
    size_t values;
  } cases[] = {
      {"--XyZ--", 0},                                                               // empty form
      {"--XyZ--\r\n", 0},
      {"--XyZ  \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--", 1},  // padding
      {"\r\n--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--", 1},
      {"--XyZZ\r\n--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--", 1},  // lookalike preamble
      {"junk--XyZ\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--", 1},
  };
  for (const auto& c : cases) {
    auto form = ParseMultipart(kType, c.body);
    ASSERT_TRUE(form.has_value()) << c.body << ": " << form.error().Text();
    EXPECT_EQ(form->values.size(), c.values) << c.body;
    if (c.values) {
      EXPECT_EQ(*form->Value("a"), "v");
    }
  }
}

// Each case gives one file part's Content-Disposition and the field name and filename that must
// result. The first case unescapes to x\y"z.txt, and the backslash then acts as a separator,
// leaving y"z.txt. For ISO-8859-1, %E9 is the byte 0xE9, which is rewritten as 0xC3 0xA9. A
// percent-encoded slash is stripped only after decoding. An unknown charset falls back to the
// plain filename.
TEST(ParseMultipart, FieldNamesAndFilenames) {
  struct Case {
    std::string disposition, name, filename;
  } cases[] = {
      {"form-data; name=\"a\\\"b\"; filename=\"x\\\\y\\\"z.txt\"", "a\"b", "y\"z.txt"},
      {"form-data; name=f; filename=\"C:\\Users\\ana\\photo.jpg\"", "f", "photo.jpg"},
      {"form-data; name=f; filename=\"../../etc/passwd\"", "f", "passwd"},
      {"form-data; name=f; filename=\"dir/..\"", "f", ""},
      {"form-data; name=f; filename=\"\"", "f", ""},
      {"form-data; name=f; filename=\"dir/\"", "f", ""},
      {"FORM-DATA; NAME=f; FILENAME=plain name.txt", "f", "plain name.txt"},
      {"form-data; name=\"caf\xC3\xA9\"; filename=\"\xE2\x82\xAC.txt\"", "caf\xC3\xA9", "\xE2\x82\xAC.txt"},
      {"form-data; name=f; filename=\"fallback.txt\"; filename*=UTF-8''%e2%82%ac%20rates.txt", "f", "\xE2\x82\xAC rates.txt"},
      {"form-data; name=f; filename*=utf-8'en'a%2F..%2Fb.txt", "f", "b.txt"},
      {"form-data; name=f; filename*=ISO-8859-1''caf%E9.txt", "f", "caf\xC3\xA9.txt"},
      {"form-data; name=f; filename=\"kept.txt\"; filename*=KOI8-R''%C1", "f", "kept.txt"},
      {"form-data; name=f; filename*=\"UTF-8''quoted.txt\"", "f", "quoted.txt"},
  };
  for (const auto& c : cases) {
    std::string body = closed(part("Content-Disposition: " + c.disposition, "data"));
    auto form = ParseMultipart(kType, body);
    ASSERT_TRUE(form.has_value()) << c.disposition << ": " << form.error().Text();
    ASSERT_EQ(form->files.size(), 1u) << c.disposition;
    EXPECT_EQ(form->files[0].field, c.name) << c.disposition;
    EXPECT_EQ(form->files[0].filename, c.filename) << c.disposition;
  }
}

// Only names and filenames are checked as text, so invalid UTF-8, NUL and an embedded CRLF pass
// through in a value. The second part has an empty Content-Type but no filename, so it is still a
// plain value.
TEST(ParseMultipart, ValuesAreBytes) {
  const std::string value = "\xFF\xFE invalid UTF-8 \xC0\xAF, NUL \0, CRLF \r\n inside"s;
  auto form = ParseMultipart(kType, closed(field("v", value) +
                                           part("Content-Disposition: form-data; name=e\r\nContent-Type: ", "x")));
  ASSERT_TRUE(form.has_value()) << form.error().Text();
  EXPECT_EQ(*form->Value("v"), value);
  EXPECT_EQ(*form->Value("e"), "x");
}

// Each body must fail with status 400 and exactly this message, which also fixes which check fires
// first. In "--XyZ\r\n" + cd + "\r\n--XyZ--", the header line's CRLF is taken as the delimiter's
// own, so no blank line remains and the part reads as truncated. A bare LF or CR stays inside one
// header line and makes it malformed. "\xED\xA0\x80" decodes to a UTF-16 surrogate, and "%4" lacks
// a second hex digit. filename* is checked after percent-decoding, which is how %00 and %0D%0A are
// caught.
TEST(ParseMultipart, HostileBodiesGetClear400s) {
  const std::string cd = "Content-Disposition: form-data; name=a";
  struct Case {
    std::string body, message;
  } cases[] = {
      {"", "empty body"},
      {"no delimiter at all", "missing opening boundary"},
      {"--OtherBoundary\r\n" + cd + "\r\n\r\nv\r\n--OtherBoundary--", "missing opening boundary"},
      {"--XyZ", "missing opening boundary"},
      {"--XyZ-", "missing opening boundary"},
      {"--XyZ\r\n" + cd + "\r\n\r\ntruncated value", "missing closing boundary"},
      {field("a", "v"), "missing closing boundary"},
      {field("a", "v") + "--XyZ", "missing closing boundary"},
      {field("a", "v") + "--XyZ-", "missing closing boundary"},
      {"--XyZ\r\n" + cd + "\r\n--XyZ--", "truncated part"},
      {"--XyZ\r\n" + cd + "--XyZ--", "missing closing boundary"},
      {closed(part("Content-Disposition: form-data; name=\"a\0b\""s, "v")), "NUL byte in part header"},
      {closed(part(cd + "\r\nX-Junk: \0"s, "v")), "NUL byte in part header"},
      {closed(part(cd + "\r\n folded continuation", "v")), "folded part header"},
      {closed(part(cd + "\r\n\tfolded", "v")), "folded part header"},
      {closed(part(cd + "\r\ngarbage line", "v")), "malformed part header"},
      {closed(part(cd + "\r\n: no name", "v")), "malformed part header"},
      {closed(part(cd + "\r\nBad Name: x", "v")), "malformed part header"},
      {closed(part(cd + "\nContent-Type: text/plain", "v")), "malformed part header"},
      {closed(part(cd + "\rX: y", "v")), "malformed part header"},
      {closed(part("Content-Type: text/plain", "v")), "part without Content-Disposition"},
      {closed("--XyZ\r\n\r\nv\r\n"), "part without Content-Disposition"},
      {closed(part(cd + "\r\n" + cd, "v")), "duplicate Content-Disposition header"},
      {closed(part(cd + "\r\nContent-Type: a/b\r\ncontent-type: c/d", "v")), "duplicate Content-Type header"},
      {closed(part("Content-Disposition: attachment; name=a", "v")), "part is not form-data"},
      {closed(part("Content-Disposition: form-data", "v")), "part without a name"},
      {closed(part("Content-Disposition: form-data; name=\"\"", "v")), "part without a name"},
      {closed(part("Content-Disposition: form-data; filename=x.txt", "v")), "part without a name"},
      {closed(part("Content-Disposition: form-data; name=a; name=b", "v")), "malformed Content-Disposition header"},
      {closed(part("Content-Disposition: form-data; name=\"a", "v")), "malformed Content-Disposition header"},
      {closed(part("Content-Disposition: form-data; name=\"a\"b", "v")), "malformed Content-Disposition header"},
      {closed(part("Content-Disposition: form-data; name", "v")), "malformed Content-Disposition header"},
      {closed(part("Content-Disposition: form-data; name=\"\xFF\"", "v")), "field name is not valid UTF-8"},
      {closed(part("Content-Disposition: form-data; name=\"a\x01\"", "v")), "field name contains a control character"},
      {closed(part("Content-Disposition: form-data; name=a; filename=\"\xC0\xAF.txt\"", "v")),
       "filename is not valid UTF-8"},
      {closed(part("Content-Disposition: form-data; name=a; filename=\"\xED\xA0\x80.txt\"", "v")),
       "filename is not valid UTF-8"},
      {closed(part("Content-Disposition: form-data; name=a; filename=\"\xE2\x82.txt\"", "v")),
       "filename is not valid UTF-8"},
      {closed(part("Content-Disposition: form-data; name=a; filename=\"a\tb\"", "v")),
       "filename contains a control character"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=UTF-8''a%00.txt", "v")),
       "filename contains a NUL byte"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=UTF-8''a%0D%0A.txt", "v")),
       "filename contains a control character"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=UTF-8''%FF.txt", "v")),
       "filename is not valid UTF-8"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=UTF-8''%zz", "v")), "malformed filename*"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=UTF-8''%4", "v")), "malformed filename*"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=no-quotes", "v")), "malformed filename*"},
      {closed(part("Content-Disposition: form-data; name=a; filename*=KOI8-R''%C1", "v")),
       "unsupported filename* charset"},
      {closed(part(cd + "; filename=x\r\nContent-Type: text/\x01plain", "v")), "malformed Content-Type header"},
  };
  for (const auto& c : cases) {
    auto form = ParseMultipart(kType, c.body);
    ASSERT_FALSE(form.has_value()) << c.body;
    EXPECT_EQ(form.error().Status(), 400);
    EXPECT_EQ(form.error().Text(), "invalid multipart body: " + c.message) << c.body;
  }
}

// The Content-Type header is validated before the body is read, so even a well-formed body gets
// the content-type error.
TEST(ParseMultipart, BadContentTypeHeaderFailsBeforeTheBody) {
  auto form = ParseMultipart("application/json", closed(field("a", "v")));
  ASSERT_FALSE(form.has_value());
  EXPECT_EQ(form.error().Status(), 400);
  EXPECT_EQ(form.error().Text(), "invalid multipart body: content type is not multipart/form-data");
}

// maxParts defaults to 1000: exactly 1000 fields parse, and the 1001st is refused. The count rises
// at each non-closing delimiter, before the end of that part is searched for.
TEST(ParseMultipart, PartLimits) {
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += field(std::to_string(i), "v");
  auto ok = ParseMultipart(kType, closed(thousand));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->values.size(), 1000u);

  auto tooMany = ParseMultipart(kType, closed(thousand + field("one", "more")));
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().Text(), "invalid multipart body: too many parts");
  // Refused before it is read, whatever follows.
  tooMany = ParseMultipart(kType, thousand + "--XyZ\r\ngarbage");
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().Text(), "invalid multipart body: too many parts");
}

TEST(ParseMultipart, HeaderAndValueLimits) {
  const std::string cd = "Content-Disposition: form-data; name=a";
  MultipartLimits limits;
  limits.maxHeaderBytes = 100;
  limits.maxValueBytes = 5;
  // The header block counts its blank line: 96 bytes of header + CRLF CRLF = 100.
  const std::string fits = cd + "\r\nX: " + std::string(96 - cd.size() - 5, 'x');
  // cd is 38 bytes, "\r\nX: " is 5 and the padding is 53, making 96. The parser looks for CRLF
  // CRLF only within the first 100 bytes of a part, and here it ends exactly at byte 100.
  ASSERT_EQ(fits.size() + 4, 100u);
  // The value "12345" is exactly maxValueBytes, the largest allowed.
  auto form = ParseMultipart(kType, closed(part(fits, "12345")), limits);
  ASSERT_TRUE(form.has_value()) << form.error().Text();

  // One extra header byte pushes CRLF CRLF past the 100-byte window. A six-byte value is one over
  // maxValueBytes.
  struct Case {
    std::string body, message;
  } cases[] = {
      {closed(part(fits + "x", "v")), "part headers too large"},
      {closed(part(cd + "\r\nX: " + std::string(1000, 'x'), "v")), "part headers too large"},
      {closed(field("a", "123456")), "field value too large"},
  };
  for (const auto& c : cases) {
    auto r = ParseMultipart(kType, c.body, limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "invalid multipart body: " + c.message);
  }
  // Files are views into the body, so the value limit does not apply to them.
  auto file = ParseMultipart(kType, closed(part(cd + "; filename=big", std::string(100, 'z'))), limits);
  ASSERT_TRUE(file.has_value()) << file.error().Text();

  // The default limit: a header block of 17 KiB is refused.
  auto big = ParseMultipart(kType, closed(part(cd + "\r\nX: " + std::string(17 * 1024, 'x'), "v")));
  // The 16 KiB search window ends before the blank line. The part is longer than the window, so
  // the message is about size rather than truncation.
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "invalid multipart body: part headers too large");
}

// A 10 MiB run of dashes comes before the only delimiter. The body does not open with "--XyZ", so
// the scanner must search forward past it.
TEST(ParseMultipart, HugePreambleIsSkipped) {
  std::string body(10 << 20, '-');
  body += "\r\n" + closed(field("a", "v"));
  auto form = ParseMultipart(kType, body);
  ASSERT_TRUE(form.has_value()) << form.error().Text();
  EXPECT_EQ(*form->Value("a"), "v");
}

// A 50 MiB file of the boundary's own character under the longest boundary:
// the worst case for a Horspool scan. Must finish, and without copying.
TEST(ParseMultipart, LargeFileIsScannedLinearly) {
  const std::string boundary(70, 'a');
  const std::string type = "multipart/form-data; boundary=\"" + boundary + "\"";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=f; filename=big.bin\r\n\r\n";
  const size_t dataStart = body.size();
  body.append(50 << 20, 'a');
  // The file data ends before this CRLF, which belongs to the closing delimiter.
  body += "\r\n--" + boundary + "--\r\n";
  auto form = ParseMultipart(type, body);
  ASSERT_TRUE(form.has_value()) << form.error().Text();
  ASSERT_EQ(form->files.size(), 1u);
  EXPECT_EQ(form->files[0].data.size(), size_t{50} << 20);
  // The view begins exactly where the header block ended, so no byte was copied or skipped.
  EXPECT_EQ(form->files[0].data.data(), body.data() + dataStart);
}

}  // namespace
}  // namespace http
