#pragma once
// Helpers of the end-to-end tests: the real fennrow binary run on the
// shared maildir fixtures, in a temporary folder other accounts can use.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/maildir_fixture.h"

namespace fennrow::e2e {

namespace fs = std::filesystem;

using fixture::Differences;
using fixture::MailFiles;
using fixture::MailSnapshot;
using fixture::MakeMaildir;
using fixture::Message;
using fixture::ReadFile;
using fixture::Snapshot;
using fixture::WriteFile;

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

// The number N of "N duplicates moved" (or "would move") in a summary, or -1.
int MovedInSummary(const std::string& err);

// The exit status that the user guide's table (docs/fennrow.md, "Exit
// status") gives for the condition `phrase`: the status of the one row
// whose meaning holds it. A failure of the test, and -1, when no row or
// more than one does.
int StatusInGuide(const std::string& phrase);

// A fresh temporary folder that the runs as another account can use too,
// removed by the destructor.
class TempDir : public testing::TempFolder {
 public:
  TempDir() : TempFolder(fs::perms::all) {}
};

}  // namespace fennrow::e2e
