// Journals that earlier releases wrote, kept as they were written, with the
// store each run left behind: undo must put their messages back for as
// long as users may hold such files.
//
// tests/maildir/journals/versionN/ holds journal.txt, written by a release
// that writes version N, and Maildir/, the store after that run (its empty
// folders dropped). The run took place under /tmp/fennrow-journal-vN/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "maildir/journal.h"
#include "maildir/undo.h"
#include "tests/support/temp_folder.h"

namespace fennrow::maildir {
namespace {

using store::JournalLine;

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t next; (next = text.find(separator, start)) != std::string::npos; start = next + 1)
    parts.push_back(text.substr(start, next - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The journal of `version` as it would read had its run taken place in
// `root` on this disk: the recorded folder replaced by `root`, each move's
// device and inode numbers by those of its message now, each line's CRC
// made anew. What a file system assigns cannot travel in a fixture; the
// layout of every line stays as the release wrote it, and the test reads
// the file as it was written too.
std::string Refitted(const std::string& text, const std::string& recordedRoot, const std::string& root) {
  std::string out;
  for (std::string line : Split(text, '\n')) {
    if (line.empty()) continue;
    for (size_t at; (at = line.find(recordedRoot)) != std::string::npos;) line.replace(at, recordedRoot.size(), root);
    std::vector<std::string> fields = Split(line, '\t');
    fields.pop_back();  // the CRC
    if (fields[0] == "M") {
      struct stat st {};
      EXPECT_EQ(::lstat(Unescaped(fields[fields.size() - 1]).c_str(), &st), 0) << line;
      fields[2] = std::to_string(st.st_dev);
      fields[3] = std::to_string(st.st_ino);
    }
    out += JournalLine(fields);
  }
  return out;
}

TEST(JournalFixtures, JournalsOfEarlierReleasesUndo) {
  struct Row {
    const char* version;
    bool withTime;
  };
  for (const Row row : {Row{"1", false}, Row{"2", true}}) {
    SCOPED_TRACE(std::string("version ") + row.version);
    const fs::path fixture = fs::path(FENNROW_JOURNAL_FIXTURES) / (std::string("version") + row.version);
    const std::string recordedRoot = std::string("/tmp/fennrow-journal-v") + row.version + "/Maildir";

    // The file as it was written reads as it did.
    const JournalContents recorded = ReadJournal((fixture / "journal.txt").string());
    EXPECT_EQ(recorded.store, recordedRoot);
    EXPECT_EQ(recorded.trash, recordedRoot + "/.Trash");
    EXPECT_EQ(recorded.damagedLines, 0);
    ASSERT_EQ(recorded.entries.size(), 4u);
    EXPECT_EQ(recorded.entries[1].source, recordedRoot + "/cur/1704103202.M3%P1.host:2,RS");
    EXPECT_EQ(recorded.entries[1].size, 102u);
    for (const JournalEntry& e : recorded.entries) {
      EXPECT_EQ(e.done, e.target);
      EXPECT_FALSE(e.failed);
      EXPECT_EQ(e.mtime.has_value(), row.withTime);
      if (e.mtime) {
        EXPECT_EQ(e.mtime->tv_sec, 1704103200);
      }
    }

    // The store as the run left it, its received times as they were.
    testing::TempFolder temp;
    const fs::path root = temp / "Maildir";
    fs::copy(fixture / "Maildir", root, fs::copy_options::recursive);
    for (const char* folder : {"", ".Sub", ".Trash"})
      for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(root / folder / sub);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().filename() == "maildirfolder") continue;
      const struct timespec times[2] = {{1704103200, 0}, {1704103200, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
    const fs::path journal = temp / "journal.txt";
    std::ofstream(journal, std::ios::binary) << Refitted(Read(fixture / "journal.txt"), recordedRoot, root.string());

    const JournalContents contents = ReadJournal(journal.string());
    std::vector<std::string> texts;
    for (const JournalEntry& e : contents.entries) texts.push_back(Read(e.target));
    std::vector<std::string> reports;
    const UndoResult result = Undo(contents, [&](const std::string& source, const std::string& reason) {
      reports.push_back(source + ": " + reason);
    });
    EXPECT_EQ(result.restored, 4);
    EXPECT_EQ(result.notRestored, 0);
    EXPECT_EQ(reports, std::vector<std::string>{});
    for (size_t i = 0; i < contents.entries.size(); ++i) {
      EXPECT_FALSE(texts[i].empty());
      EXPECT_EQ(Read(contents.entries[i].source), texts[i]);
    }
    EXPECT_TRUE(fs::is_empty(root / ".Trash" / "cur"));
    EXPECT_TRUE(fs::is_empty(root / ".Trash" / "new"));
  }
}

}  // namespace
}  // namespace fennrow::maildir
