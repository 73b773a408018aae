#include "maildir/header_parser.h"

#include <gmime/gmime.h>

#include <mutex>

#include "maildir/encoded_words.h"
#include "maildir/text.h"

namespace fennrow::maildir {
namespace {

// The instants a serial date can hold: 0100-01-01 to 9999-12-31 23:59:59.
constexpr int64_t kEarliestDate = -59011459200;
constexpr int64_t kLatestDate = 253402300799;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsFieldNameChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 33 && b <= 126 && c != ':';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The three fields the scan reads, raw: unfolded, still encoded.
struct RawFields {
  bool isMail = false;
  bool hasDate = false, hasSubject = false, hasFrom = false;
  std::string date, subject, from;
};

RawFields SplitFields(std::string_view block) {
  RawFields fields;
  const size_t end = FindHeaderEnd(block);
  if (end != std::string_view::npos) block = block.substr(0, end);
  if (block.find('\0') != std::string_view::npos) return fields;
  size_t pos = 0;
  if (block.substr(0, 5) == "From ") {
    // An mbox postmark left in front of the header by some converters.
    const size_t nl = block.find('\n');
    pos = nl == std::string_view::npos ? block.size() : nl + 1;
  }
  std::string* current = nullptr;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    if (nl == std::string_view::npos) nl = block.size();
    std::string_view line = block.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (IsBlank(line.front())) {
      if (!fields.isMail) break;
      // Unfolding: the line break goes, the white space that starts the
      // continuation stays.
      if (current) current->append(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);  // obsolete "Subject :"
    if (name.empty()) break;
    bool valid = true;
    for (char c : name) valid = valid && IsFieldNameChar(c);
    if (!valid) break;
    fields.isMail = true;
    const std::string_view value = line.substr(colon + 1);
    current = nullptr;
    const auto take = [&](bool& seen, std::string& target) {
      if (seen) return;
      seen = true;
      target.assign(value);
      current = &target;
    };
    if (EqualsIgnoringCase(name, "date")) take(fields.hasDate, fields.date);
    else if (EqualsIgnoringCase(name, "subject")) take(fields.hasSubject, fields.subject);
    else if (EqualsIgnoringCase(name, "from")) take(fields.hasFrom, fields.from);
  }
  return fields;
}

struct GFreer {
  void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreer>;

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

}  // namespace

size_t FindHeaderEnd(std::string_view text) {
  if (text.substr(0, 1) == "\n") return 1;
  if (text.substr(0, 2) == "\r\n") return 2;
  size_t pos = 0;
  while ((pos = text.find('\n', pos)) != std::string_view::npos) {
    ++pos;
    if (text.substr(pos, 1) == "\n") return pos + 1;
    if (text.substr(pos, 2) == "\r\n") return pos + 2;
  }
  return std::string_view::npos;
}

struct HeaderParser::Impl {
  GMimeParserOptions* options = nullptr;
  Cp932Decoder cp932;

  Impl() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    options = g_mime_parser_options_new();
    // Only the bytes of an encoded-word whose charset iconv does not know
    // reach these; raw text is UTF-8 by the time GMime sees it.
    static const char* fallback[] = {"UTF-8", "CP932", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
  }
  ~Impl() { g_mime_parser_options_free(options); }

  std::string Prepare(const std::string& raw) { return NormalizeEncodedWords(RawHeaderToUtf8(raw, cp932)); }

  std::u16string Subject(const std::string& raw) {
    const GString_ decoded(g_mime_utils_header_decode_text(options, Prepare(raw).c_str()));
    std::string_view text = decoded ? std::string_view(decoded.get()) : std::string_view();
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
      text.remove_prefix(1);
    }
    return Utf8ToUtf16(text);
  }

  std::u16string SenderName(const std::string& raw) {
    std::unique_ptr<InternetAddressList, GObjectUnref> list(
        internet_address_list_parse(options, Prepare(raw).c_str()));
    if (!list) return {};
    InternetAddress* mailbox = FirstMailbox(list.get());
    if (!mailbox) return {};
    const char* name = internet_address_get_name(mailbox);
    if (name && *name) return Utf8ToUtf16(name);
    const char* addr = internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(mailbox));
    return addr ? Utf8ToUtf16(addr) : std::u16string();
  }

  bool Date(const std::string& raw, int64_t& date) {
    GDateTime* parsed = g_mime_utils_header_decode_date(raw.c_str());
    if (!parsed) return false;
    const int64_t seconds = g_date_time_to_unix(parsed);
    g_date_time_unref(parsed);
    if (seconds < kEarliestDate || seconds > kLatestDate) return false;
    date = seconds;
    return true;
  }
};

HeaderParser::HeaderParser() : impl_(std::make_unique<Impl>()) {}
HeaderParser::~HeaderParser() = default;

MessageHeaders HeaderParser::Parse(std::string_view block) {
  const RawFields raw = SplitFields(block);
  MessageHeaders headers;
  headers.isMail = raw.isMail;
  if (!raw.isMail) return headers;
  if (raw.hasDate) headers.hasDate = impl_->Date(raw.date, headers.date);
  if (raw.hasSubject) headers.subject = impl_->Subject(raw.subject);
  if (raw.hasFrom) headers.senderName = impl_->SenderName(raw.from);
  return headers;
}

}  // namespace fennrow::maildir
