// The busy line's text, the estimate of the time left, and the terminal
// widths it is cut to.

#include "cli/progress.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/text.h"
#include "mbox/store.h"
#include "tests/support/temp_folder.h"

namespace fennrow::cli {
namespace {

using std::chrono::seconds;

TEST(Progress, LineWithAndWithoutAnEstimate) {
  struct Row {
    const char* name;
    std::string folder;
    uint64_t items, duplicates;
    bool dryRun;
    seconds elapsed;
    std::optional<double> done;
    size_t columns;
    std::string expected;
  };
  const Row rows[] = {
      {"inbox, singular", ".", 1, 1, false, seconds(0), std::nullopt, 0, "― .: 1 mail item, 1 duplicate"},
      {"before the folder is known", "", 0, 0, false, seconds(0), std::nullopt, 0, "― 0 mail items, 0 duplicates"},
      {"dry run", ".Work", 12, 3, true, seconds(1), 0.5, 0, "― .Work: 12 mail items, 3 duplicates would move"},
      {"too early for an estimate", ".Work", 12, 3, false, seconds(2), 0.5, 0,
       "― .Work: 12 mail items, 3 duplicates"},
      {"a quarter done after 10 s", ".Work", 12, 3, false, seconds(10), 0.25, 0,
       "― .Work: 12 mail items, 3 duplicates, about 30 s left"},
      {"minutes", "a", 5, 0, false, seconds(65), 0.5, 0, "― a: 5 mail items, 0 duplicates, about 1 min 5 s left"},
      {"size unknown: no estimate", "a", 5, 0, false, seconds(65), std::nullopt, 0, "― a: 5 mail items, 0 duplicates"},
      {"nothing done yet: no estimate", "a", 0, 0, false, seconds(65), 0.0, 0, "― a: 0 mail items, 0 duplicates"},
      {"done", "a", 5, 0, false, seconds(65), 1.0, 0, "― a: 5 mail items, 0 duplicates, about 0 s left"},
      {"cut to the width", "受信箱/会議", 5, 0, false, seconds(0), std::nullopt, 16, "― 受信箱/会議: …"},
      // A name from a server reaches the terminal without its controls.
      {"controls escaped", "a\x1b[2Jb\tc", 1, 0, false, seconds(0), std::nullopt, 0,
       "― a\\x1b[2Jb\\tc: 1 mail item, 0 duplicates"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgressState state;
    state.glyph = "―";
    state.folder = row.folder;
    state.items = row.items;
    state.duplicates = row.duplicates;
    state.dryRun = row.dryRun;
    state.elapsed = row.elapsed;
    state.done = row.done;
    const std::string line = ProgressLine(state, row.columns);
    EXPECT_EQ(line, row.expected);
    if (row.columns) {
      EXPECT_LE(DisplayWidth(line), row.columns);
    }
  }
}

TEST(Progress, Durations) {
  const std::pair<int64_t, const char*> rows[] = {
      {0, "0 s"}, {59, "59 s"}, {60, "1 min"}, {130, "2 min 10 s"}, {3600, "1 h"}, {3900, "1 h 5 min"}, {-5, "0 s"}};
  for (const auto& [s, text] : rows) EXPECT_EQ(Duration(seconds(s)), text) << s;
}

TEST(Progress, TerminalWidths) {
  struct Row {
    std::string text;
    size_t width;
    size_t fit;
    std::string fitted;
  };
  const Row rows[] = {
      {"abc", 3, 3, "abc"},
      {"abcd", 4, 3, "ab…"},
      {"会議の件", 8, 5, "会議…"},
      {"会議の件", 8, 4, "会…"},
      {"ｶｲｷﾞ", 4, 4, "ｶｲｷﾞ"},       // half-width katakana: one column each
      {"ＡＢ", 4, 3, "Ａ…"},        // full-width letters: two
      {"e\xCC\x81t\xC3\xA9", 3, 3, "e\xCC\x81t\xC3\xA9"},  // a combining accent takes none
      {"\xFF\xFEok", 4, 4, "\xFF\xFEok"},  // stray bytes count one each and stay
      {"", 0, 0, ""},
      {"abc", 3, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(DisplayWidth(row.text), row.width);
    EXPECT_EQ(FitToWidth(row.text, row.fit), row.fitted);
  }
  EXPECT_EQ(PadToWidth("会議", 6), "会議  ");
  EXPECT_EQ(PadToWidth("long", 2), "long");
}

TEST(Progress, FolderNamesAreRelativeToMaildir) {
  EXPECT_EQ(FolderName("/m/Maildir", "/m/Maildir"), ".");
  EXPECT_EQ(FolderName("/m/Maildir", "/m/Maildir/.Work.Projects"), ".Work.Projects");
  EXPECT_EQ(FolderName("/m/INBOX", "/m/INBOX/Work/Projects"), "Work/Projects");
  EXPECT_EQ(FolderName("/m/Maildir", "/m/Maildir2"), "/m/Maildir2");
}

TEST(Progress, CounterCountsTheMessageFiles) {
  testing::TempFolder tmp;
  const auto make = [&](const std::string& folder, int cur, int fresh) {
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(tmp / folder / sub);
    for (int i = 0; i < cur; ++i) std::ofstream(tmp / folder / "cur" / std::to_string(i)) << "x";
    for (int i = 0; i < fresh; ++i) std::ofstream(tmp / folder / "new" / std::to_string(i)) << "x";
    std::ofstream(tmp / folder / "tmp" / "partial") << "x";  // tmp/ holds no items
    std::ofstream(tmp / folder / "cur" / ".hidden") << "x";  // nor do dot files
  };
  make("a", 3, 2);
  make("b", 0, 4);
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string(), missing = (tmp / "c").string();
  MessageCounter counter({a, b, missing});
  while (!counter.Ready()) std::this_thread::yield();
  EXPECT_EQ(counter.Total(), 9u);
  EXPECT_EQ(counter.Of(a), 5u);
  EXPECT_EQ(counter.Of(b), 4u);
  EXPECT_EQ(counter.Of(missing), 0u);
}

// An mbox's messages are its "From " lines at the start of a line, found
// across the counter's reads too; the folders are those a scan of the
// tree walks, by the paths it names them.
TEST(Progress, CounterCountsTheMessagesOfAnMboxTree) {
  testing::TempFolder tmp;
  const std::filesystem::path root = tmp / "Local Folders";
  std::filesystem::create_directories(root / "Inbox.sbd");
  const auto mail = [](const std::string& body) { return "From a@example.jp Tue Jan  2 03:04:05 2024\n\n" + body + "\n"; };
  // Quoted and mid-line "From " are body text.
  std::ofstream(root / "Inbox") << mail("one\n>From here\nsaid From there") << mail("two");
  // The second message's "\nFrom " starts two bytes before the end of
  // the counter's first read, a mebibyte.
  std::string first = mail(std::string(100, 'x'));
  first.insert(first.size() - 1, (1u << 20) - 1 - first.size(), 'x');
  ASSERT_EQ(first.size(), (1u << 20) - 1);
  std::ofstream(root / "Inbox.sbd" / "Work") << first << mail("three") << mail("four");
  std::ofstream(root / "Sent");  // empty: no message
  std::ofstream(root / "Inbox.msf") << "From the index, no mbox";

  mbox::StoreOptions options;
  options.path = root.string();
  options.dryRun = true;
  const std::shared_ptr<mbox::Store> store = mbox::OpenStore(options);
  const std::string tree = store->InboxPath(), inbox = tree + "/Inbox", work = tree + "/Inbox.sbd/Work",
                    sent = tree + "/Sent";
  const std::vector<std::string> folders = ScannedFolders(*store, true);
  ASSERT_EQ(folders, (std::vector<std::string>{tree, inbox, work, sent}));
  EXPECT_EQ(ScannedFolders(*store, false), std::vector<std::string>{tree});

  MessageCounter counter(folders, MessageCounter::Store::Mbox);
  while (!counter.Ready()) std::this_thread::yield();
  EXPECT_EQ(counter.Of(tree), 0u);  // a directory, no mbox
  EXPECT_EQ(counter.Of(inbox), 2u);
  EXPECT_EQ(counter.Of(work), 3u);
  EXPECT_EQ(counter.Of(sent), 0u);
  EXPECT_EQ(counter.Total(), 5u);
}

}  // namespace
}  // namespace fennrow::cli
