#pragma once
// Encoded-words (=?charset?B|Q?text?=) prepared for the mail library.
//
// GMime decodes encoded-words and converts their charsets; two things it
// gets wrong are put right here first, in the text it is given:
// - A run of encoded-words in one charset separated only by white space is
//   one text cut into pieces. GMime 3.2 joins the pieces' base64 before
//   decoding and stops at the first padding, so that everything after a
//   padded word is lost ("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" gives
//   "Hello"). Japanese subjects are cut that way all the time.
// - Japanese charsets are read with the Windows tables (see text.h): the
//   Shift_JIS family as CP932, EUC-JP as EUC-JP-MS, ISO-2022-JP turned into
//   Shift_JIS bytes and read as CP932.

#include <string>
#include <string_view>

namespace fennrow::maildir {

// `text` with every run of adjacent encoded-words that has more than one
// word or a Japanese charset replaced by one base64 encoded-word per
// charset, each holding the joined bytes of its words. Everything else,
// a lone encoded-word in another charset included, stays as it is.
//
// Example: "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" becomes
// "=?UTF-8?B?SGVsbG8gd29ybGQ=?=".
std::string NormalizeEncodedWords(std::string_view text);

}  // namespace fennrow::maildir
