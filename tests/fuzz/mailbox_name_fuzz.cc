// Mailbox names as a server may send them: any bytes decode or are refused
// without harm; a decoded name is UTF-8 that the name's own encoding gives
// back (the same bytes, where they spell it as an encoder does); and the
// URL of any name is ASCII, without the characters that end a URL's path,
// and reads back as that name.

#include <cstdio>

#include "imap/mailbox_name.h"
#include "platform/posix/utf8.h"
#include "tests/fuzz/fuzz.h"

namespace imap = fennrow::imap;

namespace {

// RFC 3501's modified UTF-7 of `utf16`, written out plainly: the oracle of
// the decoder.
std::string Encoded(const std::u16string& utf16) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  for (size_t i = 0; i < utf16.size();) {
    const char16_t c = utf16[i];
    if (c >= 0x20 && c <= 0x7E) {
      out += c == u'&' ? std::string("&-") : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    out += '&';
    uint32_t bits = 0;
    int count = 0;
    for (; i < utf16.size() && !(utf16[i] >= 0x20 && utf16[i] <= 0x7E); ++i) {
      bits = (bits << 16) | utf16[i];
      count += 16;
      for (; count >= 6; count -= 6) out += digits[(bits >> (count - 6)) & 63];
    }
    if (count > 0) out += digits[(bits << (6 - count)) & 63];
    out += '-';
  }
  return out;
}

}  // namespace

FENNROW_FUZZ_TARGET(mailbox_name) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::string> decoded = imap::DecodeMailboxName(name)) {
    FENNROW_FUZZ_CHECK(fennrow::platform::posix::IsValidUtf8(*decoded));
    const std::string again = Encoded(fennrow::platform::posix::Utf8ToUtf16(*decoded));
    FENNROW_FUZZ_CHECK(imap::DecodeMailboxName(again) == decoded);
    // One text has one spelling, but for a shift that follows another at
    // once ("&AOk-&AOk-"), which the decoder takes too.
    if (name.find("-&") == std::string_view::npos) FENNROW_FUZZ_CHECK(again == name);
  }
  const std::string url = imap::UrlMailbox(name);
  for (char c : url) FENNROW_FUZZ_CHECK(c > 0x20 && c < 0x7F && c != ';' && c != '?' && c != '#');
  // Byte by byte, each one of the name as itself or as %XX.
  size_t at = 0;
  for (const char c : name) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    const bool escaped = at < url.size() && url[at] == '%';
    FENNROW_FUZZ_CHECK(escaped ? url.compare(at, 3, escape) == 0 : at < url.size() && url[at] == c);
    at += escaped ? 3 : 1;
  }
  FENNROW_FUZZ_CHECK(at == url.size());
  const std::string shown = imap::DisplayMailbox(name);
  FENNROW_FUZZ_CHECK(fennrow::platform::posix::IsValidUtf8(shown));
}
