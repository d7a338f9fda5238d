/*
 * Checks SplitCategories against a table of inputs, and EscapeLike on wildcards, the backslash and
 * plain text.
 */
#include "areas/places/store.h"

#include <gtest/gtest.h>

namespace areas::places {
namespace {

TEST(SplitCategories, TrimsAndDropsEmptyPieces) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"cafe, ,bar", V{"cafe", "bar"}}, {"", V{}},        {",", V{}},
      {" zoo ", V{"zoo"}},              {"a,,b,", V{"a", "b"}}, {"\tmuseum\n", V{"museum"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SplitCategories(in), want) << in;
}

TEST(EscapeLike, EscapesWildcardsAndTheEscape) {
  EXPECT_EQ(EscapeLike("50%_off"), "50\\%\\_off");
  EXPECT_EQ(EscapeLike("a\\b"), "a\\\\b");
  // A backslash followed by a percent sign gains one backslash before each, so every character is
  // escaped on its own.
  EXPECT_EQ(EscapeLike("\\%"), "\\\\\\%");
  EXPECT_EQ(EscapeLike("plain"), "plain");
}

}  // namespace
}  // namespace areas::places
