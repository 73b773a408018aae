#pragma once
// Maildir fixtures in temporary folders: message files, maildirs, what is
// where afterwards, and the seam that makes system calls fail on request.
// Shared by the tests of the stores and of the command-line tool; Linux
// only, like the stores.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "maildir/store.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/temp_folder.h"

namespace fennrow::fixture {

namespace fs = std::filesystem;

// A temporary directory, removed with everything in it at the end; paths
// as the store takes them.
class TempDir : public testing::TempFolder {
 public:
  std::string Path() const { return path().string(); }
  std::string operator/(const std::string& name) const { return Path() + "/" + name; }
};

// Makes `path` (and missing parents) a maildir: cur/, new/, tmp/.
void MakeMaildir(const fs::path& path);
void MakeDirectories(const fs::path& path);
// Writes `content` to `path` and sets its modification time (seconds since
// 1970), creating nothing else.
void WriteFile(const fs::path& path, const std::string& content, int64_t mtime = 1073298600);
std::string ReadFile(const fs::path& path);
bool Exists(const fs::path& path);
// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> ListNames(const fs::path& path);

// A message with the given header lines (each without its line end) and a
// short body, lines ended by "\n".
std::string Mail(const std::vector<std::string>& headerLines, const std::string& body = "body\n");
// A message as mail clients deliver it: headers in the order given (Date,
// From and Message-ID left out where empty), then a body.
std::string Message(const std::string& subject, const std::string& from, const std::string& date,
                    const std::string& body = "Hello.\n", const std::string& messageId = "");
// `seconds` since 1970 as an RFC 5322 date in UTC.
std::string RfcDate(int64_t seconds);

// Every regular file below `root`, by its path relative to `root`, with its
// content.
std::map<std::string, std::string> Snapshot(const fs::path& root);
// The same for the message files only: those in cur/ and new/ folders.
std::map<std::string, std::string> MailSnapshot(const fs::path& root);
// What differs between two snapshots, one path a line (at most ten), or
// the empty text when they are equal.
std::string Differences(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& actual);
// The files of the cur/ and new/ folders below `root` (any depth).
std::vector<fs::path> MailFiles(const fs::path& root);

// UTF-16 to ASCII, '?' for anything else: enough to compare descriptions.
std::string Narrow(const std::u16string& text);

// What `call` throws: the RuntimeError's number and description, or 0 and
// "(no error)" when it returns.
struct Failure {
  int32_t number;
  std::string description;
};
Failure FailureOf(const std::function<void()>& call);

// Records what a store tells of its moves, as lines
// "before SOURCE -> TARGET" and "after SOURCE -> TARGET: ok|DESCRIPTION".
// `onBefore`, when set, runs inside BeforeMove (and may throw).
class RecordingObserver : public maildir::MoveObserver {
 public:
  void BeforeMove(const std::string& source, const std::string& target, const struct stat& status) override;
  void AfterMove(const std::string& source, const std::string& target, const RuntimeError* failure) override;
  std::vector<std::string> Sources() const;  // of the BeforeMove calls

  std::vector<std::string> events;
  std::function<void(const std::string& source, const std::string& target)> onBefore;
};

}  // namespace fennrow::fixture
