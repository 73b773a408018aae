#include "imap/oauth2.h"

#include <gtest/gtest.h>

#include <string>

namespace fennrow::imap {
namespace {

using namespace std::string_literals;

TEST(OAuth2Messages, AreTheOnesTheRfcsSpellOut) {
  // RFC 7628's own example, 3.2.1 (there with host server.example.com).
  EXPECT_EQ(OAuthBearerMessage("user@example.com", "server.example.com", 143, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
            "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
            "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"s);
  // A saslname writes "," and "=" as =2C and =3D (RFC 5801), so that the
  // user cannot end the field.
  EXPECT_EQ(OAuthBearerMessage("a,b=c", "h", 993, "t"), "n,a=a=2Cb=3Dc,\x01host=h\x01port=993\x01" "auth=Bearer t\x01\x01"s);
  EXPECT_EQ(XOAuth2Message("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg"),
            "user=someuser@example.com\x01" "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg\x01\x01"s);
}

TEST(OAuth2Messages, OnlyBearerTokensGoIntoThem) {
  const struct {
    std::string token;
    bool bearer;
  } cases[] = {
      {"ya29.a0AfH6SM-b_x~y+z/0", true},
      {"eyJ0eXAiOiJKV1QifQ.eyJhdWQiOiJodHRwcyJ9.c2ln", true},  // a JWT, as Microsoft's
      {"abc==", true},
      {"", false},
      {"==", false},
      {"ab=c", false},  // "=" only at the end
      {"tok en", false},
      {"tok\x01" "en", false},
      {"token\r\nA1 LOGOUT", false},
      {"tok\0en"s, false},
      {"t\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(IsBearerToken(c.token), c.bearer);
  }
}

TEST(OAuth2Messages, TheStatusOfARefusalIsReadWithoutTrustingIt) {
  const struct {
    std::string json, status;
  } cases[] = {
      {R"({"status":"invalid_token","schemes":"bearer","scope":"mail"})", "invalid_token"},
      {R"({"schemes":"bearer", "status" : "401"})", "401"},
      {R"({"status":401,"scope":"x"})", "401"},
      {R"({"status":"a\"b"})", "a\"b"},
      {"{\"status\":\"bad\x1b[2J\r\nline\"}", "bad[2Jline"},  // no terminal controls reach the user
      {R"({"status":"unterminated)", "unterminated"},
      {R"({"status":"\)", ""},
      {R"({"status")", ""},
      {R"({"scope":"mail"})", ""},
      {"", ""},
      {"not json at all", ""},
      {"{\"status\":\"" + std::string(500, 'x') + "\"}", std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ErrorStatus(c.json), c.status);
  }
}

}  // namespace
}  // namespace fennrow::imap
