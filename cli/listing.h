#pragma once
// What --list and --near-misses print on standard output: one line per
// duplicate that moved (or would move), with the mail it duplicates, and
// one per near miss, in the format --format names.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/places.h"

namespace fennrow::cli {

struct ListEntry {
  // Paths relative to MAILDIR, the subject as fennrow read it, the folder
  // as FolderName gives it. On IMAP: the URLs relative to the account, and
  // the mailbox as they spell it.
  std::string path, original, subject, folder;
  // Empty for a duplicate; for a near miss, how the keys differ
  // ("subjects differ only in letter case").
  std::string nearMiss;
  // In a matching mode (--match, --across-folders, --protect, --prefer,
  // --keep), a moved copy's group (from 1; 0 in the per-folder rule) and
  // the step that chose the copy that stays ("protect", ...); JSON shows
  // them as "group" and "kept_by".
  uint32_t group = 0;
  std::string keptBy;
  // On IMAP, the message and its original by mailbox, UIDVALIDITY and UID
  // (JSON's "mailbox", "uidvalidity", "uid" and "original_..."); the text
  // format shows their URLs with the mailboxes in UTF-8.
  std::optional<ImapMessage> imap, originalImap;
};

// The entry of the mail item at `message`, a copy of the one at `original`
// (nullopt: not known, "?"), named relative to `base`, the scan's MAILDIR
// (empty on IMAP, whose places are relative already). Its subject, and
// what makes it a near miss, are the caller's to set.
ListEntry EntryFor(const std::string& base, const Place& message, const std::optional<Place>& original);

class Listing {
 public:
  // `columns`: the terminal's width, to which text lines are cut (0: no
  // limit). `dryRun`: duplicates would move rather than move.
  Listing(ListFormat format, std::FILE* out, size_t columns, bool dryRun);

  // TSV and JSON lines are written at once; text lines are kept until
  // Finish, so that their columns can be aligned.
  void Add(ListEntry entry);
  // Writes what is kept; call once, after the scan.
  void Finish();

  // One line of each format, without its line feed.
  static std::string TsvLine(const ListEntry& entry);
  static std::string JsonLine(const ListEntry& entry);

 private:
  void Write(const std::string& line);
  void WriteTable(const std::vector<ListEntry>& entries, bool nearMisses);

  ListFormat format_;
  std::FILE* out_;
  size_t columns_;
  bool dryRun_;
  std::vector<ListEntry> duplicates_, nearMisses_;
};

}  // namespace fennrow::cli
