/*
 * Exercises HashPassword and CheckPassword end to end. Fresh hashes carry the "$2b$10$" prefix and
 * are 60 characters long, and they verify only against their exact password. Fixed vectors under
 * three prefixes must verify. Passwords are capped at 72 bytes, and NUL bytes, two second-argument
 * values and malformed stored hashes are all refused.
 */
#include "crypto/password.h"

#include <gtest/gtest.h>

#include <string>

namespace crypto {
namespace {

TEST(Password, HashesAtCostTenAndVerifies) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2b$10$")) << *hash;
  EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
  // Changing only the case of the last letter must fail, as must the empty password below.
  EXPECT_FALSE(CheckPassword(*hash, "correct horsE"));
  EXPECT_FALSE(CheckPassword(*hash, ""));

  // A fresh salt every time.
  auto again = HashPassword("correct horse");
  ASSERT_TRUE(again);
  // Two hashes of one password differ, so the salt changes between calls, yet each still verifies.
  EXPECT_NE(*again, *hash);
  EXPECT_TRUE(CheckPassword(*again, "correct horse"));
}

TEST(Password, KnownVectorsOfEachPrefix) {
  struct Case {
    const char* hash;
    const char* password;
  };
  // The first and last cases share everything after the prefix, so "$2a$" and "$2y$" must verify
  // the same stored text alike; each case is also checked to fail with "x" appended.
  const Case cases[] = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
      {"$2b$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
      {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckPassword(c.hash, c.password)) << c.hash;
    EXPECT_FALSE(CheckPassword(c.hash, std::string(c.password) + "x")) << c.hash;
  }
  // The cost is part of the hash.
  EXPECT_FALSE(CheckPassword("$2a$06$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
}

TEST(Password, LengthLimitIsSeventyTwoBytes) {
  const std::string longest(72, 'x');
  auto ok = HashPassword(longest);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(CheckPassword(*ok, longest));

  // A 72-byte password hashes and verifies, while 73 bytes fails with this exact error text.
  auto tooLong = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "bcrypt: password length exceeds 72 bytes");
}

TEST(Password, HostileInput) {
  auto hash = HashPassword("a");
  ASSERT_TRUE(hash);
  // A NUL would cut the password short inside libcrypt.
  EXPECT_FALSE(HashPassword(std::string("a\0b", 3)));
  // The check refuses a NUL-bearing password even though its part before the NUL is the real
  // password "a".
  EXPECT_FALSE(CheckPassword(*hash, std::string("a\0b", 3)));
  // Both 3 and 32 as the second argument are refused.
  EXPECT_FALSE(HashPassword("pw", 3));
  EXPECT_FALSE(HashPassword("pw", 32));
  // Things that are not bcrypt hashes match nothing, not even themselves.
  for (std::string notHash : {std::string(), std::string("*0"), std::string("a"), std::string("$1$abc$def"),
                              hash->substr(0, 59), *hash + "x", std::string("$6$salt$") + std::string(86, 'a')}) {
    // The list holds the empty string, non-bcrypt forms, and copies of the real hash one character
    // short and one too long. Each must match neither the real password "a" nor its own text.
    EXPECT_FALSE(CheckPassword(notHash, "a")) << notHash;
    EXPECT_FALSE(CheckPassword(notHash, notHash)) << notHash;
  }
}

}  // namespace
}  // namespace crypto
