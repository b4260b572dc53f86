// Comparing secrets: the same texts only, whatever lies past their lengths.
#include "text/same_secret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SameSecretTest, SameBytesAndLengthOnly) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"SESAME", "SESAME", true},
      {"", "", true},
      {"SESAME", "XESAME", false},
      {"SESAME", "SESAMX", false},  // the first and the last byte
      {"SESAME", "SESAM", false},
      {"SESAM", "SESAME", false},  // a prefix either way
      {"", "S", false},
      {"ABCDEFGHIJ", "ABCDEFGHIJ", true},
      {"ABCDEFGHIJ", "ABCDEFGHIK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.a + "' '" + c.b + "'");
    EXPECT_EQ(text::SameSecret(text::ShortText<10>(c.a), text::Text255(c.b)), c.same);
  }
}

TEST(SameSecretTest, BytesPastALengthDoNotCount) {
  // What a buffer held past its text (a longer try, since shortened) is no
  // part of it.
  const text::ShortText<10> password("SESAME");
  const char stale[] = "SESAMEZZZZ";
  EXPECT_TRUE(text::SameSecret(stale, 6, password.data(), password.size(), 10));
  EXPECT_FALSE(text::SameSecret(stale, 7, password.data(), password.size(), 10));
}

TEST(SameSecretTest, TextsLongerThanTheSpanAreNeverTheSame) {
  const text::Text255 a(std::string(20, 'A'));
  EXPECT_FALSE(text::SameSecret(a.data(), a.size(), a.data(), a.size(), 10));
  EXPECT_TRUE(text::SameSecret(a.data(), a.size(), a.data(), a.size(), 20));
}

}  // namespace
