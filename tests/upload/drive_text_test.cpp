// The text helpers and token answers of the Google calls.
#include <gtest/gtest.h>

#include "upload/drive_text.h"
#include "upload/drive_tokens.h"
#include "upload/google_sign_in.h"

namespace {

// Checks the text helpers beneath the Google calls by calling each directly with fixed input: PKCE
// pair generation, percent encoding and decoding, the readers that pick one value out of a JSON
// answer, and ApplyTokenAnswer, which folds a token endpoint's answer into a DriveTokens. No
// server or fixture takes part.
TEST(PkceTest, VerifierIsEightySixUrlSafeCharactersAndChallengeMatchesTheKnownVector) {
  const auto pkce = MakePkce();
  ASSERT_TRUE(pkce);
  EXPECT_EQ(pkce->verifier.size(), 86u);
  EXPECT_EQ(pkce->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(pkce->challenge, PkceChallenge(pkce->verifier));
  // 43 characters is a 32-byte SHA-256 digest in unpadded base64url, as the S256 method gives.
  EXPECT_EQ(pkce->challenge.size(), 43u);
  // A second call gives another verifier, so generation is not fixed.
  EXPECT_NE(MakePkce()->verifier, pkce->verifier);
  // RFC 7636, appendix B.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DriveTextTest, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("a b/c=d&e"), "a%20b%2Fc%3Dd%26e");
  EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
  // A valid escape like %2F is decoded, while a malformed one such as %zz passes through
  // unchanged.
  EXPECT_EQ(PercentDecode("4%2F0Ab%zz"), "4/0Ab%zz");
}

TEST(DriveTextTest, FieldReaders) {
  const std::string answer = R"({"id": "abc\"d", "n":-42, "big": 99999999999, "empty":"", "cut":"xy)";
  EXPECT_EQ(JsonStringField(answer, "id"), "abc\"d");
  EXPECT_EQ(JsonStringField(answer, "empty"), "");
  EXPECT_EQ(JsonStringField(answer, "missing"), "");
  EXPECT_EQ(JsonStringField(answer, "cut"), "");  // no closing quote: a cut answer
  EXPECT_EQ(JsonIntField(answer, "n"), 42);       // the sign is skipped
  EXPECT_EQ(JsonIntField(answer, "missing"), 0);
  // 99999999999 is beyond the 32-bit range, so only the 64-bit reader can return it whole.
  EXPECT_EQ(JsonInt64Field(answer, "big"), 99999999999);
}

TEST(TokenAnswerTest, LifetimeAndRefreshToken) {
  struct Case {
    const char* body;
    bool ok;
    std::int64_t expires_at;
  };
  const std::int64_t now = 1'000'000;
  // A 3599-second lifetime is stored 60 seconds early; a zero, missing or negative lifetime all
  // give now + 3540.
  const Case cases[] = {
      {R"({"access_token":"A","expires_in":3599})", true, now + 3599 - 60},
      {R"({"access_token":"A","expires_in":0})", true, now + 3540},
      {R"({"access_token":"A"})", true, now + 3540},
      {R"({"access_token":"A","expires_in":-5})", true, now + 3540},
      {R"({"error":"invalid_grant"})", false, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Starting from expires_at 7 shows that a refused answer leaves the expiry untouched.
    DriveTokens t{"old", "refresh", 7};
    EXPECT_EQ(ApplyTokenAnswer(c.body, now, &t), c.ok);
    EXPECT_EQ(t.expires_at, c.expires_at);
    EXPECT_EQ(t.access_token, c.ok ? "A" : "old");
    EXPECT_EQ(t.refresh_token, "refresh");  // an answer without one keeps it
  }
}

}  // namespace
