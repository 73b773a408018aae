#include "cli/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "cli/near_miss.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "headers/text.h"
#include "maildir/errors.h"
#include "maildir/filesystem.h"
#include "maildir/names.h"
#include "mbox/reader.h"
#include "platform/posix/file_descriptor.h"
#include "store/errors.h"

namespace fennrow::cli {
namespace {

std::string TrimmedRaw(std::string_view raw) { return std::string(headers::TrimBlanks(raw)); }

std::string Shown(const std::u16string& text) {
  return text.empty() ? "(empty)" : EscapeControls(ToUtf8(text));
}

std::string Time(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{}, utc{};
  ::localtime_r(&t, &local);
  ::gmtime_r(&t, &utc);
  char a[64], b[64];
  std::strftime(a, sizeof a, "%Y-%m-%d %H:%M:%S %z", &local);
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return std::string(a) + " (" + b + ")";
}

// The order of the scan's sort: sent time, received time, subject by code
// units, then the file name, or the offset in one mbox.
bool SortsBefore(const ExplainedFile& a, const ExplainedFile& b) {
  if (a.file.sent != b.file.sent) return a.file.sent < b.file.sent;
  if (a.file.received != b.file.received) return a.file.received < b.file.received;
  if (a.file.subject != b.file.subject) return a.file.subject < b.file.subject;
  if (a.offset && b.offset) return a.folder == b.folder ? *a.offset < *b.offset : a.folder < b.folder;
  const std::string_view x = maildir::LastComponent(a.path), y = maildir::LastComponent(b.path);
  if (maildir::UniquePart(x) != maildir::UniquePart(y)) return maildir::UniquePart(x) < maildir::UniquePart(y);
  return x < y;
}

struct Key {
  const char* name;    // "subject"
  const char* plural;  // "subjects"
  bool compared;
  const char* option;  // the option that decides whether it is compared, or nullptr
  bool equal;
  std::string first, second;
  std::string note;  // a near miss, a time difference or an encoding
};

std::string TextNote(const char* plural, const std::u16string& a, const std::u16string& b, const std::string& rawA,
                     const std::string& rawB) {
  if (a != b) {
    if (std::optional<unsigned> folds = NearMiss(a, b)) return std::string(plural) + " differ only in " + FoldNames(*folds);
    return "";
  }
  const std::string x = EncodingOf(rawA), y = EncodingOf(rawB);
  if (x != y) return "the same text, written as " + x + " in FILE1 and as " + y + " in FILE2";
  return "";
}

// The two files' names; false, having said so, when either is no mail.
bool Introduce(const ExplainedFile& first, const ExplainedFile& second, std::string& text) {
  text += "FILE1  " + first.path + "\n";
  text += "FILE2  " + second.path + "\n";
  for (const ExplainedFile* f : {&first, &second}) {
    if (f->deleted) {
      text += "\n" + std::string(f == &first ? "FILE1" : "FILE2") +
              " is marked deleted (X-Mozilla-Status): gone for Thunderbird, and fennrow never compares or moves it.\n";
      return false;
    }
    if (f->file.kind != maildir::Message::Kind::Mail) {
      text += "\n" + std::string(f == &first ? "FILE1" : "FILE2") +
              " is no mail (no header fields, or binary data): fennrow never compares or moves it.\n";
      return false;
    }
  }
  return true;
}

// FILE and OFFSET of "FILE:OFFSET" where `path` names no file itself and
// FILE names a regular file.
std::optional<std::pair<std::string, uint64_t>> MboxPlaceIn(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::nullopt;
  const size_t colon = path.rfind(':');
  if (colon == std::string::npos || colon + 1 == path.size() || path.size() - colon > 20 ||
      path.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::string file = path.substr(0, colon);
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::make_pair(file, std::stoull(path.substr(colon + 1)));
}

// The message at `offset` of the mbox `file` as the mbox store reads it.
void ReadMboxMessage(const std::string& file, uint64_t offset, bool body, ExplainedFile& explained) {
  auto calls = platform::posix::RealSystemCalls();
  const platform::posix::FileDescriptor fd(
      *calls, platform::posix::RetryOnInterrupt([&] { return calls->Open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0); }));
  if (!fd.valid()) throw store::SystemError(u"cannot open the mbox", file, errno);
  const mbox::MboxFile mbox = mbox::ReadMbox(*calls, fd.get(), file, false);
  const mbox::MboxMessage& m = mbox::MessageAt(mbox, file, offset);
  explained.folder = file;
  explained.offset = offset;
  explained.deleted = m.deleted;
  explained.file.kind = m.isMail ? maildir::Message::Kind::Mail : maildir::Message::Kind::Other;
  explained.file.sent = m.sent;
  explained.file.received = m.received;
  const auto index = static_cast<size_t>(&m - mbox.messages.data());
  explained.file.subject = mbox.Subject(index);
  explained.file.senderName = mbox.SenderName(index);
  explained.file.block = mbox::ReadAt(*calls, fd.get(), file, m.offset, static_cast<size_t>(m.body - m.offset));
  if (body) explained.body = mbox::ReadBody(*calls, fd.get(), file, m);
}

}  // namespace

std::string EncodingOf(std::string_view raw) {
  std::vector<std::string> charsets;
  for (size_t at = raw.find("=?"); at != std::string_view::npos; at = raw.find("=?", at + 2)) {
    const size_t q1 = raw.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= raw.size() || raw[q1 + 2] != '?') continue;
    std::string charset(raw.substr(at + 2, q1 - at - 2));
    if (size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);  // RFC 2231 language
    for (char& c : charset) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    const char kind = static_cast<char>(raw[q1 + 1] >= 'a' ? raw[q1 + 1] - 32 : raw[q1 + 1]);
    if (charset.empty() || (kind != 'B' && kind != 'Q')) continue;
    charset += std::string(" (") + kind + ")";
    if (std::find(charsets.begin(), charsets.end(), charset) == charsets.end()) charsets.push_back(charset);
  }
  if (!charsets.empty()) {
    std::string text = "encoded words in ";
    for (size_t k = 0; k < charsets.size(); ++k) text += (k ? ", " : "") + charsets[k];
    return text;
  }
  if (raw.find("\x1b$") != std::string_view::npos || raw.find("\x1b(") != std::string_view::npos)
    return "raw ISO-2022-JP";
  if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return headers::IsValidUtf8(raw) ? "raw UTF-8" : "raw Shift_JIS";
  return "ASCII";
}

ExplainedFile ReadForExplain(const std::string& path, bool body) {
  ExplainedFile explained;
  explained.path = path;
  const std::string absolute = maildir::AbsolutePath(path);
  if (std::optional<std::pair<std::string, uint64_t>> place = MboxPlaceIn(absolute)) {
    ReadMboxMessage(place->first, place->second, body, explained);
  } else {
    explained.folder = maildir::ParentPath(maildir::ParentPath(absolute));
    explained.file = maildir::ReadMessageFile(*maildir::RealSystemCalls(), absolute);
  }
  explained.raw = headers::ReadRawFields(explained.file.block);
  headers::HeaderParser parser;
  if (explained.raw.hasDate) explained.hasDate = parser.Date(explained.raw.date).has_value();
  if (explained.raw.hasMessageId) explained.messageId = parser.MessageId(explained.raw.messageId);
  if (body && !explained.offset) {
    struct stat status {};
    if (::stat(absolute.c_str(), &status) == 0) {
      explained.body = maildir::ReadBody(*maildir::RealSystemCalls(), AT_FDCWD, absolute, absolute, status.st_ino);
    }
    if (!explained.body) throw RuntimeError(maildir::kStoreFailure, u"cannot read the body of " + FromUtf8(path));
  }
  return explained;
}

Explanation ExplainByMessageId(const ExplainedFile& first, const ExplainedFile& second, bool ignoreBody) {
  Explanation out;
  std::string& text = out.text;
  if (!Introduce(first, second, text)) return out;
  const auto shownId = [](const ExplainedFile& f) {
    if (!f.raw.hasMessageId) return std::string("(none)");
    if (f.messageId.empty()) return "(none that can be read: \"" + EscapeControls(TrimmedRaw(f.raw.messageId)) + "\")";
    return EscapeControls(f.messageId);
  };
  const bool ids = !first.messageId.empty() && !second.messageId.empty();
  const bool sameId = ids && first.messageId == second.messageId;
  text += "\nmessage-id     " + std::string(sameId ? "equal" : "different") + "\n";
  text += "  FILE1        " + shownId(first) + "\n";
  text += "  FILE2        " + shownId(second) + "\n";
  bool agree = true;
  if (ignoreBody) {
    text += "\nbody           not compared: --ignore-body\n";
  } else if (first.body && second.body) {
    agree = first.body->digest == second.body->digest;
    text += "\nbody           " + std::string(agree ? "agrees" : "differs") + "\n";
    text += "  FILE1        " + GroupedNumber(first.body->size) + " bytes\n";
    text += "  FILE2        " + GroupedNumber(second.body->size) + " bytes\n";
    text += "               compared once line ends, blanks at line ends and blank lines at the end are set aside\n";
  }
  text += "\n";
  if (!ids) {
    text += "FILE1 and FILE2 are no copies: a mail without a Message-ID is never compared.\n";
  } else if (!sameId) {
    text += "FILE1 and FILE2 are no copies: their Message-IDs differ.\n";
  } else if (!agree) {
    text += "FILE1 and FILE2 are no copies: same Message-ID, bodies differ: " + GroupedNumber(first.body->size) +
            " and " + GroupedNumber(second.body->size) + " bytes. Neither moves for the other.\n";
  } else {
    out.duplicate = true;
    text += "FILE1 and FILE2 are copies: one of them moves. Which one stays is decided by --protect, then "
            "--prefer, then --keep (the oldest by default), then the scan's order.\n";
    if (first.folder != second.folder)
      text += "(The two files are in different folders: they are compared with --across-folders only.)\n";
  }
  return out;
}

Explanation Explain(const ExplainedFile& first, const ExplainedFile& second, const options::ComparisonOptions& options) {
  Explanation out;
  std::string& text = out.text;
  if (!Introduce(first, second, text)) return out;
  const maildir::MessageFile& a = first.file;
  const maildir::MessageFile& b = second.file;
  const auto timeNote = [](const char* plural, int64_t x, int64_t y) {
    return x == y ? std::string() : std::string(plural) + " differ by " + Duration(std::chrono::seconds(x > y ? x - y : y - x));
  };
  const auto sentTime = [](const ExplainedFile& f) {
    return Time(f.file.sent) + (f.hasDate ? "" : ", the received time: no readable Date:");
  };
  std::vector<Key> keys = {
      {"subject", "subjects", true, nullptr, a.subject == b.subject, Shown(a.subject), Shown(b.subject),
       TextNote("subjects", a.subject, b.subject, first.raw.subject, second.raw.subject)},
      {"sender name", "sender names", true, nullptr, a.senderName == b.senderName, Shown(a.senderName),
       Shown(b.senderName), TextNote("sender names", a.senderName, b.senderName, first.raw.from, second.raw.from)},
      {"sent time", "sent times", options.SDT, options.SDT ? "--sent-time" : "--no-sent-time", a.sent == b.sent,
       sentTime(first), sentTime(second), timeNote("sent times", a.sent, b.sent)},
      {"received time", "received times", options.RDT, options.RDT ? "--received-time" : "--no-received-time",
       a.received == b.received, Time(a.received), Time(b.received),
       timeNote("received times", a.received, b.received)},
  };
  for (const Key& key : keys) {
    std::string state = key.equal ? "equal" : "different";
    if (key.option) state += key.compared ? " (compared: " + std::string(key.option) + ")" : " (not compared: " + std::string(key.option) + ")";
    text += "\n" + PadToWidth(key.name, 14) + " " + state + "\n";
    text += "  FILE1        " + key.first + "\n";
    text += "  FILE2        " + key.second + "\n";
    if (!key.note.empty()) text += "               " + key.note + "\n";
  }

  // The verdict, taking the walk from FILE2 back to FILE1 as the scan makes
  // it, with no other mail in between.
  std::vector<std::string> reasons;
  for (const Key& key : keys) {
    if (!key.compared || key.equal) continue;
    reasons.push_back(key.note.empty() ? std::string(key.plural) + " differ" : key.note);
  }
  text += "\n";
  if (SortsBefore(second, first)) {
    text += "FILE2 would not count as a duplicate of FILE1: FILE2 sorts before FILE1 (by sent time, received "
            "time, subject and file name), so FILE1 is the later one.";
    text += reasons.empty() && !(a.received > b.received) ? " FILE1 would count as a duplicate of FILE2 instead.\n"
                                                           : "\n";
  } else if (b.received > a.received) {
    text += "FILE2 would not count as a duplicate of FILE1: it was received later, and the search for its "
            "earlier copy stops at the first mail received before it.\n";
  } else if (!reasons.empty()) {
    text += "FILE2 would not count as a duplicate of FILE1: ";
    for (size_t k = 0; k < reasons.size(); ++k) text += (k ? "; " : "") + reasons[k];
    text += ".\n";
  } else {
    out.duplicate = true;
    text += "FILE2 would count as a duplicate of FILE1 and move, unless a mail received before FILE2 lies "
            "between them in the folder's order.\n";
  }
  if (first.folder != second.folder)
    text += "(The two files are in different folders, which fennrow never compares with each other.)\n";
  return out;
}

}  // namespace fennrow::cli
