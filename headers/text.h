#pragma once
// Byte-level text conversions for header fields: what a message file holds
// (UTF-8, Shift_JIS, raw ISO-2022-JP) into UTF-8, and UTF-8 into the core's
// UTF-16.
//
// Japanese text is read with the Windows tables (code page 932) because
// that is what the mail was written with: Outlook Express and its peers
// labelled code page 932 as "Shift_JIS" and sent its extra characters
// (circled digits, Roman numerals, the IBM kanji) in ISO-2022-JP too. The
// strict tables would turn each of them into a substitute, and two subjects
// that differ only there would then compare equal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/utf8.h"

namespace fennrow::headers {

// UTF-8 as the platform layer reads it: one decoder for file names and
// headers alike (no overlong forms, no surrogates, nothing above
// U+10FFFF; each ill-formed byte becoming U+FFFD).
using platform::posix::AppendUtf8AsUtf16;
using platform::posix::AppendValidUtf8AsUtf16;
using platform::posix::DecodeUtf8;
using platform::posix::FirstNonAscii;
using platform::posix::IsValidUtf8;
using platform::posix::Utf8ToUtf16;

// ISO-2022-JP (with the half-width katakana of its Windows variant, ESC ( I
// or SO/SI) to the Shift_JIS bytes of the same characters. The state
// carries the current character set from one call to the next, so that a
// text cut into pieces converts as a whole. JIS X 0212 characters, which
// code page 932 lacks, become '?'; Lost() then tells.
class JisToShiftJis {
 public:
  std::string Convert(std::string_view jis);
  // The same, appended to `out`.
  void Convert(std::string_view jis, std::string& out);
  void Reset() { mode_ = Mode::Ascii; }
  // True once a character had no Shift_JIS bytes.
  bool Lost() const { return lost_; }

 private:
  enum class Mode : uint8_t { Ascii, Kanji, Kana, Supplement };
  Mode mode_ = Mode::Ascii;
  bool lost_ = false;
};

// Text in one charset to UTF-8 through iconv. One object per thread: it
// owns an iconv descriptor.
class CharsetDecoder {
 public:
  // `charset` as iconv names it ("CP932", "ISO-8859-1", ...).
  explicit CharsetDecoder(const char* charset);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  // False when iconv does not know the charset.
  bool Known() const { return cd_ != nullptr; }
  // Appends the UTF-8 form of `bytes` to `out`; false, with `out` as it
  // was, when the charset is unknown or a byte of `bytes` starts no
  // character of it.
  bool AppendUtf8(std::string_view bytes, std::string& out);

 private:
  void* cd_;  // iconv_t
};

// Code page 932 to UTF-8 exactly as Windows decodes it (see
// platform/code_page_932.h), appended to `out`; false, with `out` as it
// was, when a byte pair or a single byte is one the code page does not
// define (Windows would show each as U+30FB). Thread-safe.
bool AppendCp932AsUtf8(std::string_view bytes, std::string& out);
// The same into UTF-16.
bool AppendCp932AsUtf16(std::string_view bytes, std::u16string& out);

// Bytes in no charset that could be trusted, as UTF-8 without losing any:
// kept when they are UTF-8, else read as code page 932 when every
// character is defined there, else as Latin-1, one character per byte.
// So two texts read alike only when their bytes do; Latin-1 is also what
// European mail without a charset was written in.
void AppendEightBitAsUtf8(std::string_view bytes, std::string& out);

// Latin-1 (ISO-8859-1) to UTF-8, appended to `out`: one character per byte.
void AppendLatin1AsUtf8(std::string_view bytes, std::string& out);
void AppendLatin1AsUtf16(std::string_view bytes, std::u16string& out);

// The raw bytes of a header field as UTF-8: ISO-2022-JP escape sequences in
// 7-bit text are decoded (unless a character of it has no code page 932
// form: the text then stays as it is), 8-bit text is read as
// AppendEightBitAsUtf8 reads it. Encoded-words are ASCII and pass
// unchanged.
std::string RawHeaderToUtf8(std::string_view raw);
// The same without a copy where there is nothing to convert: `raw` itself,
// else the conversion in `scratch`.
std::string_view RawHeaderAsUtf8(std::string_view raw, std::string& scratch);

}  // namespace fennrow::headers
