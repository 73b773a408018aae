#include "headers/header_parser.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "headers/address.h"
#include "headers/date.h"
#include "headers/encoded_words.h"
#include "headers/field_readers.h"
#include "headers/message_id.h"
#include "headers/text.h"
#include "platform/code_page_932.h"
#include "util/ascii.h"

namespace fennrow::headers {
namespace {

using ascii::IsBlank;

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

bool IsMailbox(InternetAddress* address) {
  return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(address),
                                    internet_address_mailbox_get_type()) != 0;
}

bool IsGroup(InternetAddress* address) {
  return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(address),
                                    internet_address_group_get_type()) != 0;
}

// The first mailbox of `list`, looking into groups in order.
InternetAddress* FirstMailbox(InternetAddressList* list) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (IsMailbox(address)) return address;
    if (IsGroup(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(reinterpret_cast<InternetAddressGroup*>(address));
      if (members) {
        if (InternetAddress* inner = FirstMailbox(members)) return inner;
      }
    }
  }
  return nullptr;
}

std::string_view WithoutLeadingWhiteSpace(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text;
}

// False for a piece GMime would read otherwise than Convert does: code
// page 932 text with one of the single bytes only Windows defines (0x80,
// 0xA0, 0xFD-0xFF), which iconv's CP932 lacks, and US-ASCII text with
// 8-bit bytes, which Convert reads as UTF-8 and GMime as "?". Such pieces
// are read as Convert reads them.
bool LibraryReadsAlike(const EncodedPiece& piece) {
  if (piece.charset == "us-ascii") {
    return std::none_of(piece.bytes.begin(), piece.bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  }
  if (piece.charset != "cp932") return true;
  const std::string_view bytes = piece.bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (platform::IsCp932LeadByte(b)) {
      ++i;
    } else if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool AppendFastSubject(std::string_view raw, FieldDecoder& decoder, std::u16string& out) {
  const std::string_view text = RawHeaderAsUtf8(raw, decoder.utf8Room());
  if (text.find("=?") == std::string_view::npos) {
    AppendUtf8AsUtf16(WithoutLeadingWhiteSpace(text), out);
    return true;
  }
  const size_t start = out.size();
  if (!decoder.AppendDecoded(text, StrayStart::Refuse, out)) return false;
  // Leading white space goes, also where an encoded-word holds it.
  size_t first = start;
  while (first < out.size() && (out[first] == u' ' || out[first] == u'\t' || out[first] == u'\r' || out[first] == u'\n')) {
    ++first;
  }
  out.erase(start, first - start);
  return true;
}

std::optional<std::u16string> FastSubject(std::string_view raw, FieldDecoder& decoder) {
  std::u16string subject;
  if (!AppendFastSubject(raw, decoder, subject)) return std::nullopt;
  return subject;
}

// GMime decodes each piece that is valid in its charset; the rest, and
// what GMime refuses, is read as Convert reads it.
std::u16string LibrarySubject(std::string_view raw, FieldDecoder& decoder) {
  const std::string utf8 = RawHeaderToUtf8(raw);
  const std::optional<std::string> text = DecodeEncodedWords(
      utf8,
      [&decoder](const EncodedPiece& piece, std::string& out) {
        std::string own;
        if (decoder.Convert(piece, own) && LibraryReadsAlike(piece)) {
          // GMime hands back a C string, which ends at a decoded NUL:
          // there our own conversion stands, so nothing after it is lost.
          const GText gmime(g_mime_utils_header_decode_text(decoder.options(), AsEncodedWord(piece).c_str()));
          if (gmime && (*gmime || own.empty()) && own.find('\0') == std::string::npos) {
            out += gmime.get();
            return true;
          }
        }
        out += own;
        return true;
      },
      StrayStart::KeepAsText);
  return Utf8ToUtf16(WithoutLeadingWhiteSpace(text.value_or(utf8)));
}

std::u16string LibrarySenderName(std::string_view raw, FieldDecoder& decoder) {
  const std::string utf8 = RawHeaderToUtf8(raw);
  // A plain address alone is the sender as it stands.
  if (IsPlainAddress(TrimBlanks(utf8))) return Utf8ToUtf16(TrimBlanks(utf8));
  bool decodedNul = false;
  const std::string prepared =
      NormalizeEncodedWords(utf8, [&decoder, &decodedNul](const EncodedPiece& piece) -> std::optional<std::string> {
        std::string own;
        const bool alike = decoder.Convert(piece, own) && LibraryReadsAlike(piece);
        // GMime's names are C strings, which end at a decoded NUL; it
        // only needs to see that the name is there.
        bool nul = false;
        for (size_t at = own.find('\0'); at != std::string::npos; at = own.find('\0', at)) {
          own.replace(at, 1, "\xEF\xBF\xBD");  // U+FFFD
          nul = decodedNul = true;
        }
        if (alike && !nul) return std::nullopt;
        return own;
      });
  std::unique_ptr<InternetAddressList, GObjectUnref> list(
      internet_address_list_parse(decoder.options(), prepared.c_str()));
  if (InternetAddress* mailbox = list ? FirstMailbox(list.get()) : nullptr) {
    const char* name = internet_address_get_name(mailbox);
    // A name holding a decoded NUL is read as shown, so that nothing
    // after the NUL is lost.
    if (name && *name) return Utf8ToUtf16(decodedNul ? ShownSender(utf8, decoder) : std::string(name));
    const char* addr = internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(mailbox));
    const bool alone =
        internet_address_list_length(list.get()) == 1 && internet_address_list_get_address(list.get(), 0) == mailbox;
    if (addr && *addr) return Utf8ToUtf16(AddressAsWritten(utf8, addr, alone));
  }
  return Utf8ToUtf16(ShownSender(utf8, decoder));
}

std::optional<int64_t> LibraryDate(std::string_view raw) {
  InitGMime();
  // GMime splits a date at blanks only, so that a zone with a comment
  // right after it ("+0900(JST)") would read as no zone: comments are set
  // apart.
  std::string text;
  text.reserve(raw.size() + 8);
  for (const char c : raw) {
    if (c == '(') text += ' ';
    text += c;
    if (c == ')') text += ' ';
  }
  GDateTime* parsed = g_mime_utils_header_decode_date(text.c_str());
  if (!parsed) return std::nullopt;
  const int64_t date = g_date_time_to_unix(parsed);
  g_date_time_unref(parsed);
  if (date < kEarliestDate || date > kLatestDate) return std::nullopt;
  return date;
}

struct HeaderParser::Impl {
  FieldDecoder decoder;
  // Room reused from one message to the next.
  UnfoldRoom unfolded;
};

HeaderParser::HeaderParser() : impl_(std::make_unique<Impl>()) {}
HeaderParser::~HeaderParser() = default;

std::u16string HeaderParser::Subject(std::string_view raw) {
  std::optional<std::u16string> subject = FastSubject(raw, impl_->decoder);
  return subject ? std::move(*subject) : LibrarySubject(raw, impl_->decoder);
}

std::u16string HeaderParser::SenderName(std::string_view raw) {
  std::optional<std::u16string> sender = FastSenderName(raw, impl_->decoder);
  return sender ? std::move(*sender) : LibrarySenderName(raw, impl_->decoder);
}

std::optional<int64_t> HeaderParser::Date(std::string_view raw) {
  if (std::optional<int64_t> date = ObsoleteDate(raw)) return date;
  if (std::optional<int64_t> date = LibraryDate(raw)) return date;
  // What the library refuses may still be a date a mail reader shows.
  const std::optional<int64_t> date = NumericDate(raw);
  if (date && (*date < kEarliestDate || *date > kLatestDate)) return std::nullopt;
  return date;
}

namespace {

// The Message-ID appended to `out`, without a text of its own on the fast
// path; its size.
size_t AppendMessageId(std::string_view raw, std::string& out) {
  const size_t start = out.size();
  if (const std::optional<std::string_view> id = FastMessageId(raw)) {
    out += *id;
  } else {
    out += LibraryMessageId(raw);
  }
  return out.size() - start;
}

}  // namespace

std::string HeaderParser::MessageId(std::string_view raw) {
  std::string id;
  AppendMessageId(raw, id);
  return id;
}

HeaderSummary HeaderParser::ParseInto(std::string_view block, std::u16string& texts) {
  return Read(block, texts, nullptr);
}

HeaderSummary HeaderParser::ParseInto(std::string_view block, std::u16string& texts, std::string& messageIds) {
  return Read(block, texts, &messageIds);
}

HeaderSummary HeaderParser::Read(std::string_view block, std::u16string& texts, std::string* messageIds) {
  const FieldViews raw = SplitFields(block, impl_->unfolded, messageIds != nullptr);
  FieldDecoder& decoder = impl_->decoder;
  HeaderSummary summary;
  summary.complete = raw.complete;
  summary.isMail = raw.isMail;
  if (!raw.isMail) return summary;
  if (raw.hasDate) {
    const std::optional<int64_t> date = Date(raw.date);
    summary.hasDate = date.has_value();
    summary.date = date.value_or(0);
  }
  size_t start = texts.size();
  if (raw.hasSubject && !AppendFastSubject(raw.subject, decoder, texts)) texts += LibrarySubject(raw.subject, decoder);
  summary.subjectSize = texts.size() - start;
  start = texts.size();
  if (raw.hasFrom && !AppendFastSenderName(raw.from, decoder, texts)) texts += LibrarySenderName(raw.from, decoder);
  summary.senderSize = texts.size() - start;
  if (messageIds && raw.hasMessageId) summary.messageIdSize = AppendMessageId(raw.messageId, *messageIds);
  return summary;
}

MessageHeaders HeaderParser::Parse(std::string_view block) {
  std::u16string texts;
  const HeaderSummary summary = ParseInto(block, texts);
  MessageHeaders headers;
  headers.isMail = summary.isMail;
  headers.hasDate = summary.hasDate;
  headers.date = summary.date;
  headers.subject = texts.substr(0, summary.subjectSize);
  headers.senderName = texts.substr(summary.subjectSize, summary.senderSize);
  return headers;
}

}  // namespace fennrow::headers
