// Session's sign-in with an OAuth 2.0 access token: AUTHENTICATE
// OAUTHBEARER or XOAUTH2, written here since libetpan has no OAUTHBEARER
// and its XOAUTH2 neither waits for the server's "+" without SASL-IR nor
// keeps the reason of a refusal, which comes as a challenge before the NO.

#include <gnutls/gnutls.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "imap/errors.h"
#include "imap/oauth2.h"
#include "imap/session.h"
#include "platform/unique_object.h"
#include "util/secret.h"

namespace fennrow::imap {
namespace {

using Response = platform::UniqueObject<mailimap_response*, &mailimap_response_free>;

// Base64 of `bytes` (GnuTLS's), for a Secret to hold.
std::string Base64(std::string_view bytes) {
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                            static_cast<unsigned>(bytes.size())};
  gnutls_datum_t encoded{};
  if (gnutls_base64_encode2(&data, &encoded) < 0) throw Failure("out of memory");
  std::string text(reinterpret_cast<const char*>(encoded.data), encoded.size);
  std::fill(encoded.data, encoded.data + encoded.size, 0);
  gnutls_free(encoded.data);
  return text;
}

// The bytes of a server's base64 challenge; empty when it is none.
std::string FromBase64(std::string_view text) {
  if (text.empty()) return {};
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                            static_cast<unsigned>(text.size())};
  gnutls_datum_t decoded{};
  if (gnutls_base64_decode2(&data, &decoded) < 0) return {};
  std::string bytes(reinterpret_cast<const char*>(decoded.data), decoded.size);
  gnutls_free(decoded.data);
  return bytes;
}

// Writes `line` as it stands, out of libetpan's logs.
int Send(mailimap* imap, std::string_view line) {
  mailstream_set_privacy(imap->imap_stream, 0);
  const bool written = mailstream_write(imap->imap_stream, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       mailstream_flush(imap->imap_stream) == 0;
  mailstream_set_privacy(imap->imap_stream, 1);
  return written ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_STREAM;
}

}  // namespace

void Session::SignInWithToken(const ConnectOptions& options) {
  const Account& account = options.account;
  const bool bearer = Has("AUTH=OAUTHBEARER");
  if (!bearer && !Has("AUTH=XOAUTH2"))
    throw Failure(server_ + ": the server offers neither OAUTHBEARER nor XOAUTH2, so an OAuth 2.0 access token "
                            "cannot sign in to it; nothing was sent");
  if (account.user.find('\x01') != std::string::npos)
    throw Failure(server_ + ": the user name holds a ^A, which a SASL message cannot carry; nothing was sent");
  const std::string mechanism = bearer ? "OAUTHBEARER" : "XOAUTH2";
  const std::string command = "AUTHENTICATE " + mechanism;
  const Secret encoded([&] {
    const Secret token(options.accessToken());
    if (!IsBearerToken(token.text))
      throw Failure(server_ + ": the access token holds characters that no OAuth 2.0 bearer token has (RFC 6750: "
                              "letters, digits and -._~+/ only); nothing was sent");
    const Secret message(bearer ? OAuthBearerMessage(account.user, account.host, account.port, token.text)
                                : XOAuth2Message(account.user, token.text));
    return Base64(message.text);
  }());
  mailimap* imap = imap_.get();
  // With SASL-IR the response goes on the command line; without, after
  // the server's "+".
  const bool initialResponse = Has("SASL-IR");
  {
    Secret line(command.size() + encoded.text.size() + 3);
    line.text = command;
    if (initialResponse) line.text += " " + encoded.text;
    line.text += "\r\n";
    int r = mailimap_send_current_tag(imap);
    if (r == MAILIMAP_NO_ERROR) r = Send(imap, line.text);
    Check(r, command);
  }
  bool responded = initialResponse;
  std::string challenge;
  for (int continuation = 0;; ++continuation) {
    if (!mailimap_read_line(imap)) Fail(MAILIMAP_ERROR_STREAM, command);
    const std::string_view got(imap->imap_stream_buffer->str, imap->imap_stream_buffer->len);
    if (got.empty() || got[0] != '+') break;
    std::string_view text = got.substr(1);
    while (!text.empty() && (text.front() == ' ' || text.back() == '\n' || text.back() == '\r'))
      text = text.front() == ' ' ? text.substr(1) : text.substr(0, text.size() - 1);
    const char* answer = nullptr;
    if (!responded) {
      Secret line(encoded.text + "\r\n");
      Check(Send(imap, line.text), command);
      responded = true;
      continue;
    }
    if (continuation < 2 && challenge.empty()) {
      // The refusal's reason; the exchange then ends with a dummy answer:
      // ^A for OAUTHBEARER (RFC 7628 3.2.3), nothing for XOAUTH2.
      challenge = FromBase64(text);
      answer = bearer ? "AQ==\r\n" : "\r\n";
    } else {
      answer = "*\r\n";  // cancels an exchange the server would not end
    }
    Check(Send(imap, answer), command);
  }
  Response response;
  const int r = mailimap_parse_response(imap, response.put());
  const bool answered = r == MAILIMAP_NO_ERROR || r == MAILIMAP_ERROR_PROTOCOL || r == MAILIMAP_ERROR_FATAL;
  if (r == MAILIMAP_NO_ERROR &&
      response.get()->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK) {
    imap->imap_state = MAILIMAP_STATE_AUTHENTICATED;
    return;
  }
  if (!answered) Fail(r, command);
  const std::string status = ErrorStatus(challenge);
  const std::string reply = imap->imap_response ? imap->imap_response : "";
  std::string reason = status;
  if (!reply.empty()) reason += (reason.empty() ? "" : "; ") + reply;
  throw Failure(server_ + ": the server refused the OAuth 2.0 access token of " + account.user + " (" + mechanism +
                ")" + (reason.empty() ? "" : ": " + reason));
}

}  // namespace fennrow::imap
