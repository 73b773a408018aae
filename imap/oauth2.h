#pragma once
// The SASL messages that sign in to IMAP with an OAuth 2.0 access token:
// OAUTHBEARER (RFC 7628) and Google's and Microsoft's older XOAUTH2. The
// exchange itself is Session's (session_oauth2.cc); what it sends and
// reads is built and checked here, without a connection.

#include <cstdint>
#include <string>
#include <string_view>

namespace fennrow::imap {

// True for a token of RFC 6750's b64token form (letters, digits,
// "-._~+/", then "=" padding only), the form every provider's access
// tokens take. Nothing else goes into a SASL message: a CR, LF or ^A
// would end the message or the command early.
bool IsBearerToken(std::string_view token);

// RFC 7628's initial client response, before base64:
//   "n,a=USER,^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A"
// with "," and "=" in USER written "=2C" and "=3D" (RFC 5801).
std::string OAuthBearerMessage(std::string_view user, std::string_view host, uint16_t port, std::string_view token);

// XOAUTH2's: "user=USER^Aauth=Bearer TOKEN^A^A".
std::string XOAuth2Message(std::string_view user, std::string_view token);

// The "status" of the JSON error a server sends in its challenge when it
// refuses a token (RFC 7628 3.2.2: {"status":"invalid_token",...}), kept
// to at most 100 printable ASCII characters; empty when there is none.
// The text is the server's: only read, never trusted to be JSON.
std::string ErrorStatus(std::string_view json);

}  // namespace fennrow::imap
