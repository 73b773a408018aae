#pragma once
// The decoding of field texts that every reader of a field shares: one
// table of the charsets read without iconv, iconv for the rest, and
// GMime's parser options for the readings that GMime makes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "headers/encoded_words.h"

struct _GMimeParserOptions;

namespace fennrow::headers {

class CharsetDecoder;

// Initialises GMime for the process, once; every FieldDecoder does.
void InitGMime();

// Owns a text that GMime allocated (g_free).
struct GTextFree {
  void operator()(char* text) const;
};
using GText = std::unique_ptr<char, GTextFree>;

// What the readers of one thread keep from one field to the next: GMime's
// parser options, an iconv descriptor per charset met, and room. One per
// thread; constructing the first one initialises GMime for the process.
class FieldDecoder {
 public:
  FieldDecoder();
  ~FieldDecoder();
  FieldDecoder(const FieldDecoder&) = delete;
  FieldDecoder& operator=(const FieldDecoder&) = delete;

  // Appends the UTF-8 of a piece: read in its charset when its bytes are
  // valid there (true), else as 8-bit text of no known charset (false), so
  // that no byte is lost either way.
  bool Convert(const EncodedPiece& piece, std::string& out);
  // The same in UTF-16, without UTF-8 in between for the common charsets.
  bool Convert(const EncodedPiece& piece, std::u16string& out);

  // `utf8` with its encoded-words decoded by Convert; nullopt for a "=?"
  // that starts no encoded-word, unless `strays` keeps it as text.
  std::optional<std::string> Decode(std::string_view utf8, StrayStart strays = StrayStart::Refuse);
  // The fast paths' decoding into UTF-16, appended to `out`; false, with
  // `out` as it was, where Decode gives nullopt, and also where a piece
  // cannot be read in its charset: how GMime joins such a piece with its
  // neighbours is its own, so those fields are left to it.
  bool AppendDecoded(std::string_view utf8, StrayStart strays, std::u16string& out);

  _GMimeParserOptions* options() const { return options_; }
  // Room the fast paths reuse: a field's UTF-8, a sender's decoded name.
  std::string& utf8Room() { return raw8_; }
  std::u16string& nameRoom() { return name16_; }

 private:
  CharsetDecoder& Iconv(const std::string& charset);

  _GMimeParserOptions* options_;
  std::map<std::string, std::unique_ptr<CharsetDecoder>, std::less<>> decoders_;
  EncodedWordScratch words_;
  std::string raw8_, pieceRoom_;
  std::u16string name16_;
};

}  // namespace fennrow::headers
