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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fennrow::headers {

// The bytes of one charset's adjacent words in a run, joined, with the
// charset they are to be read in (Japanese charsets relabelled as above:
// ISO-2022-JP bytes are Shift_JIS bytes by now).
struct EncodedPiece {
  std::string charset;  // lower case: "cp932", "euc-jp-ms", "utf-8", ...
  std::string bytes;
  // The bytes as the words held them where they differ from `bytes`
  // (ISO-2022-JP read as Shift_JIS), else empty.
  std::string original;
  std::string_view Original() const { return original.empty() ? std::string_view(bytes) : std::string_view(original); }
};

// Gives the UTF-8 of a piece to be used instead of the bytes as they are,
// or nullopt to keep them.
using PieceRewriter = std::function<std::optional<std::string>(const EncodedPiece& piece)>;

// `text` prepared for GMime, which decodes it: every run of adjacent
// encoded-words that has more than one word or a Japanese charset becomes
// one base64 encoded-word per charset, holding the joined bytes of its
// words; everything else, a lone encoded-word in another charset included,
// stays as it is. GMime 3.2 joins the base64 of adjacent words before
// decoding and stops at the first padding, so that it loses everything
// after a padded word ("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" gives
// "Hello"); Japanese subjects are cut that way all the time. A piece for
// which `rewrite` gives a text becomes a UTF-8 word of that text.
//
// Example: "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" becomes
// "=?UTF-8?B?SGVsbG8gd29ybGQ=?=".
std::string NormalizeEncodedWords(std::string_view text, const PieceRewriter& rewrite = nullptr);

// The piece as one base64 encoded-word of its bytes.
std::string AsEncodedWord(const EncodedPiece& piece);

// Converts a piece to UTF-8, appending to `out`; false when it cannot.
using CharsetConverter = std::function<bool(const EncodedPiece& piece, std::string& out)>;

// What becomes of a "=?" that starts no well-formed encoded-word.
enum class StrayStart { Refuse, KeepAsText };

// Room the decoding below reuses from one text to the next, so that a
// thread decoding field after field allocates nothing once warmed up. One
// per thread.
class EncodedWordScratch {
 public:
  EncodedWordScratch();
  ~EncodedWordScratch();
  EncodedWordScratch(const EncodedWordScratch&) = delete;
  EncodedWordScratch& operator=(const EncodedWordScratch&) = delete;
  struct Room;
  Room& room() { return *room_; }

 private:
  std::unique_ptr<Room> room_;
};

// `text` (UTF-8) with its encoded-words decoded through `convert`, the
// text between runs copied as it is, appended to `out`. An encoded-word
// ends at the first byte that cannot be inside one (a blank, a control, an
// 8-bit byte). False, with `out` as it was, when `convert` fails, or with
// StrayStart::Refuse when `text` holds a "=?" that starts no well-formed
// encoded-word.
bool AppendDecodedEncodedWords(std::string_view text, const CharsetConverter& convert, StrayStart strays,
                               EncodedWordScratch& scratch, std::string& out);

// The same in UTF-16, each piece converted by `convert` straight into
// `out`: no UTF-8 text in between.
using Utf16Converter = std::function<bool(const EncodedPiece& piece, std::u16string& out)>;
bool AppendDecodedEncodedWordsAsUtf16(std::string_view text, const Utf16Converter& convert, StrayStart strays,
                                      EncodedWordScratch& scratch, std::u16string& out);

// The same as a text of its own; nullopt where the above gives false.
std::optional<std::string> DecodeEncodedWords(std::string_view text, const CharsetConverter& convert,
                                              StrayStart strays = StrayStart::Refuse);

}  // namespace fennrow::headers
