#include "headers/encoded_words.h"

#include <optional>
#include <vector>

#include "headers/text.h"

namespace fennrow::headers {
namespace {

struct Word {
  size_t begin = 0;  // of "=?"
  size_t end = 0;    // after "?="
  std::string charset;  // lower case, without an RFC 2231 language
  char encoding = 'B';
  std::string_view payload;
};

enum class Family { Other, ShiftJis, EucJp, Iso2022Jp };

Family FamilyOf(const std::string& charset) {
  for (const char* name : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis",
                           "windows-31j", "cp932", "ms932", "x-ms-cp932"}) {
    if (charset == name) return Family::ShiftJis;
  }
  for (const char* name : {"euc-jp", "x-euc-jp", "eucjp", "euc-jp-ms", "eucjp-ms"}) {
    if (charset == name) return Family::EucJp;
  }
  for (const char* name : {"iso-2022-jp", "csiso2022jp"}) {
    if (charset == name) return Family::Iso2022Jp;
  }
  return Family::Other;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && c != '?';
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The encoded-word that starts at `pos`, if one does.
std::optional<Word> WordAt(std::string_view s, size_t pos) {
  if (s.substr(pos, 2) != "=?") return std::nullopt;
  size_t i = pos + 2;
  const size_t charsetBegin = i;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  if (i == charsetBegin || i + 2 >= s.size() || s[i] != '?') return std::nullopt;
  Word word;
  for (size_t k = charsetBegin; k < i && s[k] != '*'; ++k) word.charset += AsciiLower(s[k]);
  if (word.charset.empty()) return std::nullopt;
  const char encoding = static_cast<char>(s[i + 1] & ~0x20);
  if ((encoding != 'B' && encoding != 'Q') || s[i + 2] != '?') return std::nullopt;
  word.encoding = encoding;
  const size_t payloadBegin = i + 3;
  const size_t close = s.find("?=", payloadBegin);
  if (close == std::string_view::npos) return std::nullopt;
  for (size_t k = payloadBegin; k < close; ++k) {
    if (static_cast<unsigned char>(s[k]) <= 0x20 || static_cast<unsigned char>(s[k]) >= 0x7F) return std::nullopt;
  }
  word.begin = pos;
  word.end = close + 2;
  word.payload = s.substr(payloadBegin, close - payloadBegin);
  return word;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = AsciiLower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Decodes leniently: characters outside the alphabet are skipped, missing
// padding is fine, decoding stops at the padding.
void AppendDecoded(const Word& word, std::string& out) {
  if (word.encoding == 'B') {
    unsigned bits = 0;
    int count = 0;
    for (char c : word.payload) {
      if (c == '=') break;
      const int v = Base64Value(c);
      if (v < 0) continue;
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    return;
  }
  const std::string_view p = word.payload;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '_') {
      out += ' ';
    } else if (p[i] == '=' && i + 2 < p.size() && HexValue(p[i + 1]) >= 0 && HexValue(p[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
      i += 2;
    } else {
      out += p[i];
    }
  }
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

// The joined bytes of one charset's words in a run, with the charset
// they are to be read in.
struct Piece {
  std::string charset;
  std::string bytes;
};

// Splits a run into pieces, one per charset, Japanese charsets relabelled.
std::vector<Piece> Pieces(const std::vector<Word>& run) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < run.size();) {
    Piece piece{run[i].charset, {}};
    size_t j = i;
    for (; j < run.size() && run[j].charset == piece.charset; ++j) AppendDecoded(run[j], piece.bytes);
    switch (FamilyOf(piece.charset)) {
      case Family::ShiftJis:
        piece.charset = "cp932";
        break;
      case Family::EucJp:
        piece.charset = "euc-jp-ms";
        break;
      case Family::Iso2022Jp:
        piece.charset = "cp932";
        piece.bytes = JisToShiftJis().Convert(piece.bytes);
        break;
      case Family::Other:
        break;
    }
    // Relabelled neighbours ("ISO-2022-JP" then "Shift_JIS") are one text
    // in one charset now: GMime would join them, and lose the second.
    if (!pieces.empty() && pieces.back().charset == piece.charset) {
      pieces.back().bytes += piece.bytes;
    } else if (!piece.bytes.empty()) {
      pieces.push_back(std::move(piece));
    }
    i = j;
  }
  return pieces;
}

bool NeedsRewrite(const std::vector<Word>& run) {
  return run.size() > 1 || FamilyOf(run.front().charset) != Family::Other;
}

// Calls `onText` for the text between runs of encoded-words and `onRun`
// for each run (its words and its original text); false as soon as either
// returns false.
template <typename OnText, typename OnRun>
bool ForEachRun(std::string_view text, OnText onText, OnRun onRun) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find("=?", pos);
    std::optional<Word> word;
    size_t at = start;
    for (; at != std::string_view::npos; at = text.find("=?", at + 1)) {
      if ((word = WordAt(text, at))) break;
      if (!onText(std::string_view(), true)) return false;  // a "=?" that starts no word
    }
    if (!word) return onText(text.substr(pos), false);
    if (!onText(text.substr(pos, at - pos), false)) return false;
    std::vector<Word> run{*word};
    size_t next = word->end;
    for (;;) {
      size_t k = next;
      while (k < text.size() && IsBlank(text[k])) ++k;
      std::optional<Word> following = WordAt(text, k);
      if (!following) break;
      run.push_back(*following);
      next = following->end;
    }
    if (!onRun(run, text.substr(at, next - at))) return false;
    pos = next;
  }
  return true;
}

}  // namespace

std::string NormalizeEncodedWords(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  ForEachRun(
      text,
      [&](std::string_view plain, bool) {
        out.append(plain);
        return true;
      },
      [&](const std::vector<Word>& run, std::string_view original) {
        if (!NeedsRewrite(run)) {
          out.append(original);
          return true;
        }
        bool first = true;
        for (const Piece& piece : Pieces(run)) {
          // White space between encoded-words is not part of the text.
          if (!first) out += ' ';
          out += "=?";
          out += piece.charset;
          out += "?B?";
          AppendBase64(piece.bytes, out);
          out += "?=";
          first = false;
        }
        return true;
      });
  return out;
}

std::optional<std::string> DecodeEncodedWords(std::string_view text, const CharsetConverter& convert) {
  std::string out;
  out.reserve(text.size());
  const bool done = ForEachRun(
      text,
      [&](std::string_view plain, bool stray) {
        out.append(plain);
        return !stray;
      },
      [&](const std::vector<Word>& run, std::string_view) {
        for (const Piece& piece : Pieces(run)) {
          if (!convert(piece.charset, piece.bytes, out)) return false;
        }
        return true;
      });
  if (!done) return std::nullopt;
  return out;
}

}  // namespace fennrow::headers
