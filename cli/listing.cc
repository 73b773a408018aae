#include "cli/listing.h"

#include <algorithm>

#include "cli/progress.h"
#include "cli/text.h"

namespace fennrow::cli {
namespace {

std::string JsonFields(const std::string& prefix, const ImapMessage& message) {
  return ",\"" + prefix + "mailbox\":" + JsonString(message.mailbox) + ",\"" + prefix +
         "uidvalidity\":" + std::to_string(message.uidValidity) + ",\"" + prefix + "uid\":" + std::to_string(message.uid);
}

}  // namespace

ListEntry EntryFor(const std::string& base, const Place& message, const std::optional<Place>& original) {
  ListEntry entry;
  entry.path = FolderName(base, message.path);
  entry.folder = FolderName(base, message.folder);
  entry.imap = message.imap;
  entry.original = original ? FolderName(base, original->path) : "?";
  if (original) entry.originalImap = original->imap;
  return entry;
}

Listing::Listing(ListFormat format, std::FILE* out, size_t columns, bool dryRun)
    : format_(format), out_(out), columns_(columns), dryRun_(dryRun) {}

std::string Listing::TsvLine(const ListEntry& entry) {
  std::string line = EscapeControls(entry.path) + '\t' + EscapeControls(entry.original) + '\t' +
                     EscapeControls(entry.subject);
  if (!entry.nearMiss.empty()) line += '\t' + entry.nearMiss;
  return line;
}

std::string Listing::JsonLine(const ListEntry& entry) {
  std::string line = "{";
  if (!entry.nearMiss.empty()) line += "\"near_miss\":" + JsonString(entry.nearMiss) + ",";
  line += "\"path\":" + JsonString(entry.path) + ",\"original\":" + JsonString(entry.original) +
          ",\"subject\":" + JsonString(entry.subject) + ",\"folder\":" + JsonString(entry.folder);
  if (entry.imap) line += JsonFields("", *entry.imap);
  if (entry.originalImap) line += JsonFields("original_", *entry.originalImap);
  if (entry.group != 0) line += ",\"group\":" + std::to_string(entry.group) + ",\"kept_by\":" + JsonString(entry.keptBy);
  line += "}";
  return line;
}

void Listing::Add(ListEntry entry) {
  switch (format_) {
    case ListFormat::Tsv:
      Write(TsvLine(entry));
      break;
    case ListFormat::Json:
      Write(JsonLine(entry));
      break;
    case ListFormat::Text:
      (entry.nearMiss.empty() ? duplicates_ : nearMisses_).push_back(std::move(entry));
      break;
  }
}

void Listing::Finish() {
  if (format_ != ListFormat::Text) return;
  if (!duplicates_.empty()) WriteTable(duplicates_, false);
  if (!duplicates_.empty() && !nearMisses_.empty()) Write("");
  if (!nearMisses_.empty()) WriteTable(nearMisses_, true);
  duplicates_.clear();
  nearMisses_.clear();
  std::fflush(out_);
}

void Listing::Write(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

// Columns of paths, aligned, then the subject, which is cut to what the
// terminal has left (but never to less than a few columns). A near miss
// says how the keys differ before its subject.
void Listing::WriteTable(const std::vector<ListEntry>& entries, bool nearMisses) {
  constexpr size_t kGap = 2, kLeastSubject = 12;
  const std::string head[3] = {nearMisses ? "KEPT" : dryRun_ ? "WOULD MOVE" : "MOVED",
                               nearMisses ? "LOOKS LIKE" : "DUPLICATE OF", nearMisses ? "WHY" : ""};
  size_t width[3] = {DisplayWidth(head[0]), DisplayWidth(head[1]), DisplayWidth(head[2])};
  std::vector<std::string> cells;
  for (const ListEntry& e : entries) {
    cells.push_back(EscapeControls(e.imap ? e.imap->shown : e.path));
    cells.push_back(EscapeControls(e.originalImap ? e.originalImap->shown : e.original));
    width[0] = std::max(width[0], DisplayWidth(cells[cells.size() - 2]));
    width[1] = std::max(width[1], DisplayWidth(cells.back()));
    width[2] = std::max(width[2], DisplayWidth(e.nearMiss));
  }
  size_t used = width[0] + kGap + width[1] + kGap;
  if (nearMisses) used += width[2] + kGap;
  const size_t subjectWidth = columns_ == 0 ? 0 : std::max(columns_ > used ? columns_ - used : 0, kLeastSubject);
  const auto row = [&](const std::string& a, const std::string& b, const std::string& why, const std::string& subject) {
    std::string line = PadToWidth(a, width[0] + kGap) + PadToWidth(b, width[1] + kGap);
    if (nearMisses) line += PadToWidth(why, width[2] + kGap);
    line += subjectWidth ? FitToWidth(subject, subjectWidth) : subject;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    Write(line);
  };
  row(head[0], head[1], head[2], "SUBJECT");
  for (size_t k = 0; k < entries.size(); ++k)
    row(cells[2 * k], cells[2 * k + 1], entries[k].nearMiss, EscapeControls(entries[k].subject));
}

}  // namespace fennrow::cli
