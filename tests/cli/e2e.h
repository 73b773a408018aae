#pragma once
// Helpers of the end-to-end tests: maildir fixtures in a temporary folder,
// the real fennrow binary run on them, and snapshots of what is where.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fennrow::e2e {

namespace fs = std::filesystem;

// The binary under test, as the build placed it.
std::string FennrowBinary();

struct RunResult {
  int exitCode = -1;   // the exit status, or -1 when a signal ended it
  int signal = 0;      // the signal that ended it
  std::string out, err;
};

struct RunOptions {
  // Environment entries added to (or, with an empty value, removed from)
  // the test's own.
  std::map<std::string, std::optional<std::string>> env;
  // Run as this user and group (the test runs as root).
  std::optional<uid_t> uid;
  // Standard error is a terminal (a pseudo-terminal in raw mode, so the
  // bytes arrive as written); RunResult::err holds what it showed.
  bool terminal = false;
  // Called every few hundred microseconds while the process runs, with its
  // pid; may signal it. Returning false stops calling.
  std::function<bool(pid_t)> whileRunning;
};

RunResult RunFennrow(const std::vector<std::string>& args, const RunOptions& options = {});

// A message file's text: headers in the order given, then a body.
std::string Message(const std::string& subject, const std::string& from, const std::string& date,
                    const std::string& body = "Hello.\n", const std::string& messageId = "");

// Creates `dir` with cur/, new/ and tmp/ (and parents).
void MakeMaildir(const fs::path& dir);
// Writes `text` to `path` with the given modification time (seconds since
// 1970), creating nothing else.
void WriteMail(const fs::path& path, const std::string& text, int64_t mtime);
std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& text);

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

// The number N of "N duplicates moved" (or "would move") in a summary, or -1.
int MovedInSummary(const std::string& err);

// A fresh temporary folder that the runs as another account can use too,
// removed by the destructor.
class TempDir : public testing::TempFolder {
 public:
  TempDir() : TempFolder(fs::perms::all) {}
};

}  // namespace fennrow::e2e
