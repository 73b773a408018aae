#pragma once
// A new mbox made of messages that other mailboxes hold, for the export of
// one copy of each mail: written beside the name it gets and put there
// only when whole, never over a file that has that name.
//
// Messages of an mbox are copied as they stand, their "From " line and
// quoting with them. A message file of a Maildir gets a "From " line of
// its own and the mboxrd quoting: every line of it that reads ">*From "
// gets one more '>', so that a reader of either quoting finds the message
// whole and a reader of mboxrd the lines as they were.

#include <cstdint>
#include <string>
#include <string_view>

#include "mbox/rewrite.h"
#include "platform/posix/system_calls.h"

namespace fennrow::mbox {

using platform::posix::SystemCalls;

// "From SENDER DATE\n" for a message that has no "From " line: the
// address of its Return-Path:, else of its From:, else MAILER-DAEMON;
// `received` (seconds since 1970) as asctime writes it, in UTC. `header`
// is the message's header block.
std::string SeparatorFor(std::string_view header, int64_t received);

// Adds one '>' to every line of `text` that reads ">*From " (mboxrd).
std::string QuoteFromLines(std::string_view text);

class ExportFile {
 public:
  // Creates the new file ".NAME.fennrow-export-PID" beside `path` with
  // O_EXCL, mode 0600 (a NewFile); destroying the ExportFile before
  // Place() removes it. Throws RuntimeError naming the file when it cannot.
  ExportFile(SystemCalls& calls, std::string path);

  // `length` bytes of the mbox open as `fd` (named `file` in errors) from
  // `offset`, its "From " line first, as they stand, and a line feed where
  // they end without one. Throws RuntimeError when they are not there (the
  // file has changed since it was read).
  void AddMboxMessage(int fd, const std::string& file, uint64_t offset, uint64_t length);
  // The message file `content`, received at `received`: SeparatorFor its
  // header unless it starts with a "From " line, its lines quoted, a line
  // feed where it ends without one, and the empty line that ends a message
  // of an mbox.
  void AddMessageFile(std::string_view content, int64_t received);

  // Puts the file on the disk (fsync), gives it the name `path` unless a
  // file has taken it meanwhile, and syncs the folder. Throws RuntimeError
  // naming the file; the new file is then removed.
  void Place();

  uint64_t size() const { return file_.size(); }

 private:
  void Write(std::string_view bytes) { file_.Write(bytes); }

  SystemCalls& calls_;
  std::string path_;
  NewFile file_;
};

}  // namespace fennrow::mbox
