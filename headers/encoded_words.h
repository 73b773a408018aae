#pragma once
// Encoded-words (=?charset?B|Q?text?=) of header fields.
//
// A run of encoded-words separated only by white space is one text cut
// into pieces: the white space between them is not part of the text, and
// a character may be split between two words. Both functions here join the
// bytes of a run's words per charset before converting them, and read the
// Japanese charsets with the Windows tables (see text.h): the Shift_JIS
// family as CP932, EUC-JP as EUC-JP-MS, ISO-2022-JP turned into Shift_JIS
// bytes and read as CP932.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fennrow::headers {

// `text` prepared for GMime, which decodes it: every run of adjacent
// encoded-words that has more than one word or a Japanese charset becomes
// one base64 encoded-word per charset, holding the joined bytes of its
// words; everything else, a lone encoded-word in another charset included,
// stays as it is. GMime 3.2 joins the base64 of adjacent words before
// decoding and stops at the first padding, so that it loses everything
// after a padded word ("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" gives
// "Hello"); Japanese subjects are cut that way all the time.
//
// Example: "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" becomes
// "=?UTF-8?B?SGVsbG8gd29ybGQ=?=".
std::string NormalizeEncodedWords(std::string_view text);

// Converts `bytes` in `charset` (lower case, as prepared above: "cp932",
// "euc-jp-ms", "utf-8", ...) to UTF-8, appending to `out`; false when the
// charset is unknown.
using CharsetConverter = std::function<bool(const std::string& charset, std::string_view bytes, std::string& out)>;

// `text` (UTF-8) with its encoded-words decoded through `convert`, the
// text between runs copied as it is. nullopt when a charset is unknown or
// `text` holds a "=?" that starts no well-formed encoded-word: such text is
// left to GMime.
std::optional<std::string> DecodeEncodedWords(std::string_view text, const CharsetConverter& convert);

}  // namespace fennrow::headers
