#include "headers/encoded_words.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <optional>
#include <vector>

#include "headers/line_breaks.h"
#include "headers/text.h"
#include "util/ascii.h"

namespace fennrow::headers {
namespace {

struct Word {
  size_t begin = 0;  // of "=?"
  size_t end = 0;    // after "?="
  std::string_view charset;  // as written, without an RFC 2231 language
  char encoding = 'B';
  std::string_view payload;
};

// `charset` in lower case, into `out`.
void AssignLowerCase(std::string_view charset, std::string& out) {
  out.resize(charset.size());
  for (size_t k = 0; k < charset.size(); ++k) out[k] = ascii::ToLower(charset[k]);
}

enum class Family { Other, ShiftJis, EucJp, Iso2022Jp };

Family FamilyOf(std::string_view charset) {
  using namespace std::string_view_literals;
  // The common ones first; most charsets are none of these.
  if (charset == "iso-2022-jp"sv) return Family::Iso2022Jp;
  if (charset == "utf-8"sv || charset.substr(0, 4) == "iso-"sv || charset.substr(0, 3) == "us-"sv) {
    return Family::Other;
  }
  for (const std::string_view name : {"shift_jis"sv, "shift-jis"sv, "sjis"sv, "x-sjis"sv, "ms_kanji"sv, "csshiftjis"sv,
                                      "windows-31j"sv, "cp932"sv, "ms932"sv, "x-ms-cp932"sv}) {
    if (charset == name) return Family::ShiftJis;
  }
  for (const std::string_view name : {"euc-jp"sv, "x-euc-jp"sv, "eucjp"sv, "euc-jp-ms"sv, "eucjp-ms"sv}) {
    if (charset == name) return Family::EucJp;
  }
  for (const std::string_view name : {"iso-2022-jp"sv, "csiso2022jp"sv}) {
    if (charset == name) return Family::Iso2022Jp;
  }
  return Family::Other;
}

// The name two spellings of one charset share, as the library compares
// them when it joins neighbouring encoded-words: "utf8" is "utf-8",
// "ISO8859_1" and "iso-8859-01" are "iso-8859-1", "windows-1252" is
// "cp1252". `charset` is in lower case. Two words the library would join
// must have one name here, or it loses the second; two it keeps apart
// may too, where both name one charset.
std::string CharsetKey(std::string_view charset) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"utf8", "utf-8"},
      {"iso-10646-1", "ucs-2be"}, {"iso_10646-1", "ucs-2be"}, {"iso10646-1", "ucs-2be"},
      {"iso-10646", "ucs-2be"}, {"iso_10646", "ucs-2be"}, {"iso10646", "ucs-2be"},
      {"ks_c_5601-1987", "euc-kr"}, {"5601", "euc-kr"}, {"ksc-5601", "euc-kr"}, {"ksc-5601-1987", "euc-kr"},
      {"ksc-5601_1987", "euc-kr"}, {"ks_c_5861-1992", "euc-kr"}, {"euckr-0", "euc-kr"},
      {"big5-0", "big5"}, {"big5.eten-0", "big5"}, {"big5hkscs-0", "big5hkscs"},
      {"gb2312", "gbk"}, {"gb-2312", "gbk"}, {"gb2312-0", "gbk"}, {"gb2312-80", "gbk"},
      {"gb2312.1980-0", "gbk"}, {"euc-cn", "gbk"}, {"gb18030-0", "gb18030"}, {"gbk-0", "gbk"},
      {"eucjp-0", "eucjp"}, {"ujis-0", "ujis"},
      {"jisx0208.1983-0", "shift-jis"}, {"jisx0212.1990-0", "shift-jis"}, {"pck", "shift-jis"},
      {"shift_jis", "shift-jis"}, {"sjis", "shift-jis"},
  };
  for (const auto& [alias, name] : kAliases) {
    if (charset == alias) return std::string(name);
  }
  const auto skipSeparator = [](const char* p) { return *p == '-' || *p == '_' ? p + 1 : p; };
  if (charset.compare(0, 3, "iso") == 0) {
    // "iso", a number, then a number or a name, each after an optional
    // '-' or '_'; the numbers read as strtoul reads them.
    const std::string name(charset);
    const char* first = skipSeparator(name.c_str() + 3);
    char* end = nullptr;
    const auto iso = static_cast<unsigned>(static_cast<int>(std::strtoul(first, &end, 10)));
    if (iso == 10646) return "iso-10646";
    if (end == first) return name;
    const char* second = skipSeparator(end);
    const auto page = static_cast<unsigned>(static_cast<int>(std::strtoul(second, &end, 10)));
    std::string key = "iso-" + std::to_string(iso) + "-";
    key += end > second ? std::to_string(page) : std::string(end);
    return key;
  }
  for (const std::string_view prefix : {std::string_view("windows-"), std::string_view("microsoft-")}) {
    if (charset.compare(0, prefix.size(), prefix) == 0) {
      std::string_view rest = charset.substr(prefix.size());
      if (rest.compare(0, 2, "cp") == 0) rest.remove_prefix(2);
      return "cp" + std::string(rest);
    }
  }
  return std::string(charset);
}

bool SameCharset(std::string_view a, std::string_view b) { return a == b || CharsetKey(a) == CharsetKey(b); }

// SameCharset for the charsets of two words, as written.
bool SameCharset(const Word& a, const Word& b) {
  if (a.charset == b.charset || ascii::EqualsIgnoringCase(a.charset, b.charset)) return true;
  std::string x, y;
  AssignLowerCase(a.charset, x);
  AssignLowerCase(b.charset, y);
  return CharsetKey(x) == CharsetKey(y);
}

using ascii::IsBlank;

// Finds the encoded-words of one text. Its memory of the last payload
// that ran into a byte no encoded-word can hold keeps the search linear:
// every "=?" that starts inside such a stretch fails at that same byte, so
// the stretch is read once, not once per "=?" (a field of a thousand
// "=?a?Q?x" would otherwise cost a million steps).
class WordScanner {
 public:
  explicit WordScanner(std::string_view s) : s_(s) {}

  // The encoded-word that starts at `pos` into `word`; false, with `word`
  // left as it may be, where none does. Called for every "=?", it is
  // placed at the start of a cache line: a field of stray starts ran 5%
  // slower or faster by where the linker happened to put it.
  [[gnu::aligned(64)]] bool At(size_t pos, Word& word) {
    const std::string_view s = s_;
    if (s.substr(pos, 2) != "=?") return false;
    const size_t charsetBegin = pos + 2;
    // The token chars: printable ASCII but '?'.
    size_t i = FirstNonPrintableOr(s, charsetBegin, '?');
    if (i == charsetBegin || i + 2 >= s.size() || s[i] != '?') return false;
    // Without an RFC 2231 language.
    const std::string_view token = s.substr(charsetBegin, i - charsetBegin);
    const size_t charsetEnd = charsetBegin + std::min(token.find('*'), token.size());
    if (charsetEnd == charsetBegin) return false;
    const char encoding = static_cast<char>(s[i + 1] & ~0x20);
    if ((encoding != 'B' && encoding != 'Q') || s[i + 2] != '?') return false;
    const size_t payloadBegin = i + 3;
    const std::optional<size_t> close = Close(payloadBegin);
    if (!close) return false;
    word.charset = s.substr(charsetBegin, charsetEnd - charsetBegin);
    word.encoding = encoding;
    word.begin = pos;
    word.end = *close + 2;
    word.payload = s.substr(payloadBegin, *close - payloadBegin);
    return true;
  }

 private:
  // Where the "?=" that ends a payload starting at `from` is; nullopt when
  // a blank, a control or an 8-bit byte (or the end) comes first.
  std::optional<size_t> Close(size_t from) {
    if (from >= failedFrom_ && from <= failedAt_) return std::nullopt;
    for (size_t k = FirstNonPrintableOr(s_, from, '?'); k < s_.size(); k = FirstNonPrintableOr(s_, k + 1, '?')) {
      if (s_[k] != '?') {
        failedFrom_ = from, failedAt_ = k;
        return std::nullopt;
      }
      if (k + 1 < s_.size() && s_[k + 1] == '=') return k;
    }
    failedFrom_ = from, failedAt_ = s_.size();
    return std::nullopt;
  }

  std::string_view s_;
  // No payload starting in [failedFrom_, failedAt_] has an end.
  size_t failedFrom_ = 1, failedAt_ = 0;
};

// Each byte's value in base64, -1 for a byte outside the alphabet.
constexpr std::array<int8_t, 256> kBase64 = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int c = 0; c < 26; ++c) {
    table[static_cast<size_t>('A' + c)] = static_cast<int8_t>(c);
    table[static_cast<size_t>('a' + c)] = static_cast<int8_t>(c + 26);
  }
  for (int c = 0; c < 10; ++c) table[static_cast<size_t>('0' + c)] = static_cast<int8_t>(c + 52);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}();

int Base64Value(char c) { return kBase64[static_cast<unsigned char>(c)]; }

// Each byte's value as a hex digit, -1 for a byte that is none.
constexpr std::array<int8_t, 256> kHex = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int c = 0; c < 10; ++c) table[static_cast<size_t>('0' + c)] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    table[static_cast<size_t>('a' + c)] = static_cast<int8_t>(c + 10);
    table[static_cast<size_t>('A' + c)] = static_cast<int8_t>(c + 10);
  }
  return table;
}();

int HexValue(char c) { return kHex[static_cast<unsigned char>(c)]; }

// Decodes leniently: characters outside the alphabet are skipped, missing
// padding is fine, decoding stops at the padding.
void AppendDecoded(const Word& word, std::string& out) {
  const std::string_view p = word.payload;
  const size_t start = out.size();
  // Written in place: base64 gives 3 bytes per 4, Q at most a byte per byte.
  out.resize(start + p.size());
  char* to = out.data() + start;
  if (word.encoding == 'B') {
    // Whole quanta of four letters of the alphabet, three bytes each; from
    // the first other byte on, one byte at a time.
    size_t i = 0;
    for (; i + 4 <= p.size(); i += 4) {
      const int a = Base64Value(p[i]), b = Base64Value(p[i + 1]), c = Base64Value(p[i + 2]), d = Base64Value(p[i + 3]);
      if ((a | b | c | d) < 0) break;
      const auto v = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
      *to++ = static_cast<char>(v >> 16);
      *to++ = static_cast<char>((v >> 8) & 0xFF);
      *to++ = static_cast<char>(v & 0xFF);
    }
    unsigned bits = 0;
    int count = 0;
    for (const char c : p.substr(i)) {
      if (c == '=') break;
      const int v = Base64Value(c);
      if (v < 0) continue;
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        *to++ = static_cast<char>((bits >> count) & 0xFF);
      }
    }
  } else {
    for (size_t i = 0; i < p.size(); ++i) {
      const char c = p[i];
      if (c == '=' && i + 2 < p.size()) {
        const int high = HexValue(p[i + 1]), low = HexValue(p[i + 2]);
        if ((high | low) >= 0) {
          *to++ = static_cast<char>(high * 16 + low);
          i += 2;
          continue;
        }
      }
      *to++ = c == '_' ? ' ' : c;
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

void AppendBase64(std::string_view bytes, std::string& out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&](size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
}

// Splits a run into pieces, one per charset, Japanese charsets relabelled:
// the first `count` of `pieces`, whose strings keep their room from the
// last run.
size_t Pieces(const std::vector<Word>& run, std::vector<EncodedPiece>& pieces, std::string& jisRoom) {
  size_t count = 0;
  for (size_t i = 0; i < run.size();) {
    if (count == pieces.size()) pieces.emplace_back();
    EncodedPiece& piece = pieces[count];
    AssignLowerCase(run[i].charset, piece.charset);
    piece.bytes.clear();
    AppendDecoded(run[i], piece.bytes);
    size_t j = i + 1;
    for (; j < run.size() && SameCharset(run[j], run[i]); ++j) AppendDecoded(run[j], piece.bytes);
    piece.original.clear();
    switch (FamilyOf(piece.charset)) {
      case Family::ShiftJis:
        piece.charset = "cp932";
        break;
      case Family::EucJp:
        piece.charset = "euc-jp-ms";
        break;
      case Family::Iso2022Jp: {
        piece.charset = "cp932";
        JisToShiftJis jis;
        jisRoom.clear();
        jis.Convert(piece.bytes, jisRoom);
        piece.original.swap(piece.bytes);
        piece.bytes.swap(jisRoom);
        // A character Shift_JIS lacks: the bytes as they came.
        if (jis.Lost()) piece.charset = "iso-2022-jp";
        break;
      }
      case Family::Other:
        break;
    }
    i = j;
    // Relabelled neighbours ("ISO-2022-JP" then "Shift_JIS") are one text
    // in one charset now: GMime would join them, and lose the second.
    if (count > 0 && SameCharset(pieces[count - 1].charset, piece.charset)) {
      EncodedPiece& before = pieces[count - 1];
      if (!before.original.empty() || !piece.original.empty()) {
        if (before.original.empty()) before.original = before.bytes;
        before.original += piece.Original();
      }
      before.bytes += piece.bytes;
    } else if (!piece.bytes.empty()) {
      ++count;
    }
  }
  return count;
}

// A payload that every decoder reads alike: base64 in whole quanta of the
// alphabet, padded at the end only, or Q whose every '=' starts an escape.
// Others ("GyRGOzN", a last quantum short) GMime reads otherwise than
// AppendDecoded does, dropping bytes.
bool IsStrictPayload(const Word& word) {
  const std::string_view p = word.payload;
  if (word.encoding == 'B') {
    const size_t data = p.find_last_not_of('=') + 1;
    if (p.size() % 4 != 0 || p.size() - data > 2) return false;
    for (size_t i = 0; i < data; ++i) {
      if (Base64Value(p[i]) < 0) return false;
    }
    return true;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '=') continue;
    if (i + 2 >= p.size() || HexValue(p[i + 1]) < 0 || HexValue(p[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool NeedsRewrite(const std::vector<Word>& run) {
  if (run.size() > 1 || !IsStrictPayload(run.front())) return true;
  std::string charset;
  AssignLowerCase(run.front().charset, charset);
  return FamilyOf(charset) != Family::Other;
}

// Calls `onText` for the text between runs of encoded-words and `onRun`
// for each run (its words and its original text); false as soon as either
// returns false.
template <typename OnText, typename OnRun>
bool ForEachRun(std::string_view text, std::vector<Word>& run, OnText onText, OnRun onRun) {
  WordScanner words(text);
  size_t pos = 0;
  Word word;
  while (pos < text.size()) {
    size_t at = text.find("=?", pos);
    for (; at != std::string_view::npos; at = text.find("=?", at + 1)) {
      if (words.At(at, word)) break;
      if (!onText(std::string_view(), true)) return false;  // a "=?" that starts no word
    }
    if (at == std::string_view::npos) return onText(text.substr(pos), false);
    if (!onText(text.substr(pos, at - pos), false)) return false;
    run.clear();
    run.push_back(word);
    size_t next = word.end;
    for (;;) {
      size_t k = next;
      while (k < text.size() && IsBlank(text[k])) ++k;
      if (!words.At(k, word)) break;
      next = word.end;
      run.push_back(word);
    }
    if (!onRun(run, text.substr(at, next - at))) return false;
    pos = next;
  }
  return true;
}

}  // namespace

struct EncodedWordScratch::Room {
  std::vector<Word> run;
  std::vector<EncodedPiece> pieces;
  std::string jis;
};

EncodedWordScratch::EncodedWordScratch() : room_(std::make_unique<Room>()) {}
EncodedWordScratch::~EncodedWordScratch() = default;

std::string NormalizeEncodedWords(std::string_view text, const PieceRewriter& rewrite) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  EncodedWordScratch scratch;
  EncodedWordScratch::Room& room = scratch.room();
  ForEachRun(
      text, room.run,
      [&](std::string_view plain, bool) {
        out.append(plain);
        return true;
      },
      [&](const std::vector<Word>& run, std::string_view original) {
        const size_t count = Pieces(run, room.pieces, room.jis);
        const std::vector<EncodedPiece>& pieces = room.pieces;
        std::vector<std::optional<std::string>> rewritten;
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
          rewritten.push_back(rewrite ? rewrite(pieces[i]) : std::nullopt);
          any = any || rewritten.back();
        }
        if (!any && !NeedsRewrite(run)) {
          out.append(original);
          return true;
        }
        // Neighbours that are UTF-8 now are one word, or GMime would join
        // them and lose the second.
        const auto charsetOf = [&](size_t i) {
          return rewritten[i] ? std::string_view("utf-8") : std::string_view(pieces[i].charset);
        };
        for (size_t i = 0; i < count;) {
          const std::string_view charset = charsetOf(i);
          std::string bytes;
          const size_t first = i;
          for (; i < count && SameCharset(charsetOf(i), charset); ++i) {
            bytes += rewritten[i] ? *rewritten[i] : pieces[i].bytes;
          }
          // White space between encoded-words is not part of the text.
          if (first > 0) out += ' ';
          out += "=?";
          out += charset;
          out += "?B?";
          AppendBase64(bytes, out);
          out += "?=";
        }
        return true;
      });
  return out;
}

std::string AsEncodedWord(const EncodedPiece& piece) {
  std::string out = "=?" + piece.charset + "?B?";
  AppendBase64(piece.bytes, out);
  out += "?=";
  return out;
}

namespace {

void AppendPlain(std::string_view plain, std::string& out) { out.append(plain); }
void AppendPlain(std::string_view plain, std::u16string& out) {
  if (!plain.empty()) AppendUtf8AsUtf16(plain, out);  // mostly nothing: the text before a field's first word
}

template <typename Out, typename Convert>
bool AppendDecoded(std::string_view text, const Convert& convert, StrayStart strays, EncodedWordScratch& scratch,
                   Out& out) {
  const size_t start = out.size();
  EncodedWordScratch::Room& room = scratch.room();
  const bool done = ForEachRun(
      text, room.run,
      [&](std::string_view plain, bool stray) {
        AppendPlain(plain, out);
        return !stray || strays == StrayStart::KeepAsText;
      },
      [&](const std::vector<Word>& run, std::string_view) {
        const size_t count = Pieces(run, room.pieces, room.jis);
        for (size_t i = 0; i < count; ++i) {
          if (!convert(room.pieces[i], out)) return false;
        }
        return true;
      });
  if (!done) out.resize(start);
  return done;
}

}  // namespace

bool AppendDecodedEncodedWords(std::string_view text, const CharsetConverter& convert, StrayStart strays,
                               EncodedWordScratch& scratch, std::string& out) {
  return AppendDecoded(text, convert, strays, scratch, out);
}

bool AppendDecodedEncodedWordsAsUtf16(std::string_view text, const Utf16Converter& convert, StrayStart strays,
                                      EncodedWordScratch& scratch, std::u16string& out) {
  return AppendDecoded(text, convert, strays, scratch, out);
}

std::optional<std::string> DecodeEncodedWords(std::string_view text, const CharsetConverter& convert,
                                              StrayStart strays) {
  EncodedWordScratch scratch;
  std::string out;
  if (!AppendDecodedEncodedWords(text, convert, strays, scratch, out)) return std::nullopt;
  return out;
}

}  // namespace fennrow::headers
