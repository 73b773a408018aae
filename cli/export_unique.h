#pragma once
// fennrow --export-unique OUT IN...: one mbox OUT with one copy of each
// mail of the mbox files, mbox folder trees and maildirs IN, which are
// only read.
//
// The inputs are read as a dry run reads them (their folders as a scan
// walks them, the trash left out), and their copies found across all of
// them as --across-folders finds them: by the keys, or by Message-ID and
// body. Of each group of copies the first stays: the inputs in the order
// given, their folders in the order of the scan, an mbox's messages in the
// order of its file, a maildir's as the scan sorts them. Those that stay
// are written in that order; the others, and the items that are no mail
// (Thunderbird's deleted messages, files without a header), are left out.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dedup/copies.h"

namespace fennrow::cli {

struct ExportRequest {
  std::string out;                  // as given
  std::vector<std::string> inputs;  // as given, at least one
  dedup::MatchOptions options;      // the mode, the keys and --ignore-body
  bool subfolders = false;          // a maildir's or an mbox file's subfolders too
  bool dryRun = false;              // decide and count, write nothing
  // Asked after each folder read and each mail written; true ends the
  // export (Failure kCancelled) without OUT. May be null.
  std::function<bool()> cancelRequested;
};

struct ExportSummary {
  std::string out;  // absolute
  uint64_t mailboxes = 0;  // folders read
  uint64_t read = 0;       // mail items read
  uint64_t written = 0;
  uint64_t copies = 0;     // left out as copies of a mail written
  uint64_t notMail = 0;    // items left out as no mail
  uint64_t withoutMessageId = 0;  // by Message-ID: mails compared with none
};

// Exports as the header says. Throws Failure: kUsage when OUT exists or is
// one of the inputs, or an input is no mbox or maildir; kFailed when an
// input cannot be read or OUT cannot be written, in which case OUT is not
// created. `bodyFailure` is told why a folder's bodies could not be read
// (its mails are then compared with none, and written).
ExportSummary ExportUnique(const ExportRequest& request, const std::function<void(const std::string&)>& bodyFailure);

}  // namespace fennrow::cli
