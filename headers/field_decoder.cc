#include "headers/field_decoder.h"

#include <gmime/gmime.h>

#include <mutex>

#include "headers/text.h"

namespace fennrow::headers {
namespace {

// The charsets read without iconv, straight into either form; false, with
// `out` as it was, for bytes that are not valid in the charset. ISO-2022-JP
// has no reading here: its words reach Convert as Shift_JIS bytes, and as
// ISO-2022-JP only where Shift_JIS lacks a character of them.
struct DirectCharset {
  std::string_view name;
  bool (*toUtf8)(std::string_view bytes, std::string& out);
  bool (*toUtf16)(std::string_view bytes, std::u16string& out);
};

bool AppendValidUtf8(std::string_view bytes, std::string& out) {
  if (!IsValidUtf8(bytes)) return false;
  out.append(bytes);
  return true;
}

template <typename Text, void (*append)(std::string_view, Text&)>
bool AppendAlways(std::string_view bytes, Text& out) {
  append(bytes, out);
  return true;
}

constexpr DirectCharset kDirectCharsets[] = {
    {"utf-8", AppendValidUtf8, AppendValidUtf8AsUtf16},
    {"us-ascii", AppendValidUtf8, AppendValidUtf8AsUtf16},
    {"cp932", AppendCp932AsUtf8, AppendCp932AsUtf16},
    {"iso-8859-1", AppendAlways<std::string, AppendLatin1AsUtf8>, AppendAlways<std::u16string, AppendLatin1AsUtf16>},
    {"latin1", AppendAlways<std::string, AppendLatin1AsUtf8>, AppendAlways<std::u16string, AppendLatin1AsUtf16>},
    {"iso-2022-jp", nullptr, nullptr},
};

const DirectCharset* FindDirectCharset(std::string_view charset) {
  for (const DirectCharset& direct : kDirectCharsets) {
    if (direct.name == charset) return &direct;
  }
  return nullptr;
}

}  // namespace

void GTextFree::operator()(char* text) const { g_free(text); }

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

FieldDecoder::FieldDecoder() {
  InitGMime();
  options_ = g_mime_parser_options_new();
  // Only the bytes of an encoded-word whose charset iconv does not know
  // reach these; raw text is UTF-8 by the time GMime sees it.
  static const char* fallback[] = {"UTF-8", "CP932", nullptr};
  g_mime_parser_options_set_fallback_charsets(options_, fallback);
}

FieldDecoder::~FieldDecoder() { g_mime_parser_options_free(options_); }

// One iconv descriptor per charset and thread; GMime only names the
// charset for iconv.
bool FieldDecoder::Convert(const EncodedPiece& piece, std::string& out) {
  const DirectCharset* direct = FindDirectCharset(piece.charset);
  const bool read = direct ? direct->toUtf8 && direct->toUtf8(piece.bytes, out)
                           : Iconv(piece.charset).AppendUtf8(piece.bytes, out);
  if (!read) AppendEightBitAsUtf8(piece.Original(), out);
  return read;
}

bool FieldDecoder::Convert(const EncodedPiece& piece, std::u16string& out) {
  const DirectCharset* direct = FindDirectCharset(piece.charset);
  if (direct && direct->toUtf16 && direct->toUtf16(piece.bytes, out)) return true;
  pieceRoom_.clear();
  const bool read = Convert(piece, pieceRoom_);
  AppendUtf8AsUtf16(pieceRoom_, out);
  return read;
}

CharsetDecoder& FieldDecoder::Iconv(const std::string& charset) {
  auto found = decoders_.find(charset);
  if (found == decoders_.end()) {
    // GMime names a word's charset for iconv when it reads the word and
    // again when it opens the converter: "iso-10646-x" becomes
    // "iso-10646", then "UCS-2BE".
    const char* name = g_mime_charset_iconv_name(g_mime_charset_iconv_name(charset.c_str()));
    found = decoders_.emplace(charset, std::make_unique<CharsetDecoder>(name)).first;
  }
  return *found->second;
}

std::optional<std::string> FieldDecoder::Decode(std::string_view utf8, StrayStart strays) {
  if (utf8.find("=?") == std::string_view::npos) return std::string(utf8);
  std::string out;
  const auto convert = [this](const EncodedPiece& piece, std::string& to) {
    Convert(piece, to);
    return true;
  };
  if (!AppendDecodedEncodedWords(utf8, convert, strays, words_, out)) return std::nullopt;
  return out;
}

bool FieldDecoder::AppendDecoded(std::string_view utf8, StrayStart strays, std::u16string& out) {
  return AppendDecodedEncodedWordsAsUtf16(
      utf8, [this](const EncodedPiece& piece, std::u16string& to) { return Convert(piece, to); }, strays, words_,
      out);
}

}  // namespace fennrow::headers
