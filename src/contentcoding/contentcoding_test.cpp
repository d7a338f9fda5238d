#include <gtest/gtest.h>

#include <string>

#include "contentcoding/accept.h"
#include "contentcoding/gzip.h"

namespace contentcoding {
namespace {

constexpr Name kBrotliThenGzip[] = {{"br", ""}, {"gzip", "x-gzip"}};
constexpr size_t kBr = 0, kGz = 1;
constexpr std::optional<size_t> kIdentity;

TEST(Choose, ReadsWeightsNamesAndWildcards) {
  struct Case {
    const char* header;
    std::optional<size_t> want;
  } cases[] = {
      {"", kIdentity},  // no header: the body as it is
      {"gzip", kGz},
      {"gzip, br", kBr},  // equal weight: the server's order
      {"GZIP;Q=0.5, br;q=0.4", kGz},
      {"x-gzip", kGz},
      {"gzip;q=0", kIdentity},
      {"gzip;q=0, *", kBr},
      {"*", kBr},
      {"*;q=0", kIdentity},  // nothing acceptable: still the body as it is
      {"identity", kIdentity},
      {"identity;q=0, gzip;q=0.1", kGz},
      {"gzip;q=0.5, identity", kIdentity},  // identity weighs more
      {"gzip, identity", kGz},             // a coding wins at equal weight
      {"gzip;q=2, br;q=0.1", kBr},          // not a qvalue: unsaid
      {"gzip;q=abc, gzip;q=0.3, br;q=0.2", kGz},
      {"gzip;q=0.3, gzip;q=1, br;q=0.5", kBr},  // the first valid mention counts
      {"deflate, compress", kIdentity},
      {" gzip ; q = 0.8 , br ; q=0.9 ", kBr},
      {"gzip;level=1", kGz},
      {",,;,", kIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Choose(c.header, kBrotliThenGzip), c.want) << c.header;
  }
  // Only what is offered can be chosen.
  EXPECT_EQ(Choose("br", std::span<const Name>(kBrotliThenGzip).subspan(1)), kIdentity);
  EXPECT_EQ(Choose("br, gzip;q=0.1", std::span<const Name>(kBrotliThenGzip).subspan(1)), size_t{0});
}

TEST(Gzip, RoundTripsAndGunzipRefusesWhatIsNotOneWholeStream) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"name\":\"stop " + std::to_string(i) + "\"},";
  for (int level : {1, 6, 9}) {
    std::string gz = Gzip(text, level);
    ASSERT_FALSE(gz.empty());
    EXPECT_LT(gz.size(), text.size() / 4) << level;
    EXPECT_EQ(gz, Gzip(text, level)) << "the same bytes give the same copy";
    auto back = Gunzip(gz, text.size());
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, text);
  }
  std::string gz = Gzip(text, 6);
  EXPECT_EQ(Gunzip(Gzip("", 6), 0).value_or("x"), "");
  EXPECT_FALSE(Gunzip(gz, text.size() - 1)) << "beyond the limit";
  EXPECT_FALSE(Gunzip(gz.substr(0, gz.size() - 1), text.size())) << "cut short";
  EXPECT_FALSE(Gunzip(gz + "x", text.size())) << "trailing bytes";
  EXPECT_FALSE(Gunzip(text, text.size())) << "not gzip";
}

}  // namespace
}  // namespace contentcoding
