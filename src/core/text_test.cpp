/*
 * Table-driven checks of the text helpers in core: white-space trimming, UTF-8 sequence length and
 * code point counts, cutting a prefix by characters, percent-encoding and JSON string escaping.
 * Most tests loop over a case table and stream the input into each failure message, so a broken
 * case names itself.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, TrimSpaceKnowsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  park \t\n", "park"},
      {"\xC2\xA0park\xE3\x80\x80", "park"},           // U+00A0, U+3000
      {"\xE2\x80\x83" "a b\xE2\x80\xA8", "a b"},       // U+2003, U+2028
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},        // U+200B is no white space
      {"x\xff ", "x\xff"},                              // invalid UTF-8 stays
      {" \xC2", "\xC2"},
      {"", ""},
  };
  // The invalid-byte cases show that trimming removes only real white space and leaves bytes that
  // do not decode exactly where they were.
  for (const auto& tc : cases) EXPECT_EQ(core::TrimSpace(tc.in), tc.out) << tc.in;
}

TEST(Text, Utf8LengthRefusesWhatIsNotUtf8) {
  struct Case {
    std::string s;
    size_t len;
  } cases[] = {{"a", 1},        {"\xC3\xA9", 2},     {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4},
               {"\xC0\xAF", 0}, {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0}, {"\xE2\x82", 0}, {"\x80", 0}};
  // Utf8Length(s, 0) measures the one sequence starting at offset 0; every zero case is a byte run
  // that is not valid UTF-8.
  for (const auto& tc : cases) EXPECT_EQ(core::Utf8Length(tc.s, 0), tc.len);
  // Ten bytes give six code points, because the two-byte and four-byte sequences each count once.
  EXPECT_EQ(core::CodePoints("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

TEST(Text, FirstCharsNeverCutsACharacter) {
  struct Case {
    std::string_view text;
    size_t n;
    std::string_view want;
  } cases[] = {{"abc", 2, "ab"}, {"abc", 9, "abc"}, {"", 3, ""}, {"台灣台北", 2, "台灣"},
               {"a\xff\xfe" "b", 3, "a\xff\xfe"}, {"é!", 1, "é"}};
  // n counts characters, not bytes, so two CJK characters keep six bytes. Each undecodable byte
  // counts as one character, so "a\xff\xfe" is three.
  for (const auto& c : cases) EXPECT_EQ(core::FirstChars(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(Text, PercentEncodeKeepsOnlyUnreservedAndAskedBytes) {
  struct Case {
    std::string_view in, alsoKept, want;
  } cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b/c?d", "", "a%20b%2Fc%3Fd"},
      {"photos/a b/x", "/", "photos/a%20b/x"},
      {"\xE6\x9D\xB1%", "", "%E6%9D%B1%25"},
      {std::string_view("\0\xFF", 2), "", "%00%FF"},
  };
  // alsoKept widens the kept set. Every other byte, each byte of a multi-byte character included,
  // becomes %XX in upper-case hex. The last case builds its view with an explicit length so the
  // NUL byte is part of the input.
  for (const auto& c : cases) EXPECT_EQ(core::PercentEncode(c.in, c.alsoKept), c.want) << c.in;
}

TEST(Text, JSONStringEscapesForHTMLAndJavaScript) {
  std::string out;
  core::AppendJSONString(out, "<a href=\"x\">&</a>\n\x01\\ \xE2\x80\xA9 \xff caf\xC3\xA9");
  EXPECT_EQ(out, R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\n\u0001\\ \u2029 \ufffd caf)" "\xC3\xA9\"");
}

}  // namespace
